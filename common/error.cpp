/*
 * Builds error texts that grow from the inside out, each wrap putting its context in front and
 * leaving the kind alone.
 */
#include "common/result.hpp"

#include <cstring>

namespace velmo {

Error Error::system(std::string_view operation, std::error_code code, ErrorKind kind) {
  std::string text(operation);
  text += ": ";
  text += code.message();
  return Error(std::move(text), kind);
}

Error Error::fromErrno(std::string_view operation, int errnoValue, ErrorKind kind) {
  return system(operation, std::error_code(errnoValue, std::generic_category()), kind);
}

// The copy is a temporary, so this call picks the && overload rather than itself.
Error Error::wrap(std::string_view context) const& { return Error(*this).wrap(context); }

Error Error::wrap(std::string_view context) && {
  std::string text(context);
  text += ": ";
  text += _text;
  _text = std::move(text);
  return std::move(*this);
}

}  // namespace velmo
