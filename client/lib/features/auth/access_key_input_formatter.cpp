/*
 * Reformats the text on validation and on fixup alike; a half-typed code is Acceptable too, so
 * completeness is not judged here.
 */
#include "client/lib/features/auth/access_key_input_formatter.hpp"

#include "client/lib/features/auth/access_key.hpp"

namespace velmo::client {

QValidator::State AccessKeyInputFormatter::validate(QString& input, int& position) const {
  input = formatAccessKey(input);
  position = static_cast<int>(input.size());
  return Acceptable;
}

void AccessKeyInputFormatter::fixup(QString& input) const { input = formatAccessKey(input); }

}  // namespace velmo::client
