#pragma once
// UTF-8 decoding for texts that come from outside (requests, pasted settings): invalid bytes are reported,
// never assumed away.
#include <cstddef>
#include <string_view>

namespace velmo {

struct Rune {
  char32_t value;  // U+FFFD when not valid
  size_t width;    // bytes taken; 1 for an invalid byte
  bool valid;
};

// The character that starts at `at` (which must be inside `text`); overlong forms, surrogates and
// values past U+10FFFF are invalid.
[[nodiscard]] Rune decodeRune(std::string_view text, size_t at);

// Unicode White_Space: a value pasted from a web page may carry no-break or other wide spaces.
[[nodiscard]] bool isWhiteSpace(char32_t c);

// `text` without leading and trailing white space in that sense.
[[nodiscard]] std::string_view trimWhiteSpace(std::string_view text);

}  // namespace velmo
