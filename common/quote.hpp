#pragma once
#include <string>
#include <string_view>

namespace velmo {

// `text` in double quotes with escapes, so that any word a user typed prints unambiguously on one line:
// quote and backslash escaped, C escapes for \a \b \f \n \r \t \v, \xNN for other control bytes and for
// bytes that are not UTF-8, \uNNNN / \UNNNNNNNN for invisible or formatting characters; everything
// printable stays as it is.
[[nodiscard]] std::string quoteText(std::string_view text);

}  // namespace velmo
