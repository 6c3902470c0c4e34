/*
 * Walks the text one decoded character at a time and writes each one plain, escaped or as a
 * number. Invalid UTF-8 is consumed a single byte at a time, so decoding can resume at the very
 * next byte.
 */
#include "common/quote.hpp"

#include "common/utf8.hpp"

#include <cstdint>

namespace velmo {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Characters that would print as nothing or move text around: controls, non-ASCII spaces, format
// characters, private use and non-characters.
bool invisible(char32_t r) {
  // The test against 0xfffe ignores the plane and the lowest bit, so it matches the last two code
  // points of every plane, U+1FFFF for one.
  return r < 0x20 || r == 0x7f || (r >= 0x80 && r <= 0xa0) || r == 0xad || r == 0x1680 || r == 0x180e ||
         (r >= 0x2000 && r <= 0x200f) || (r >= 0x2028 && r <= 0x202f) || (r >= 0x205f && r <= 0x206f) ||
         r == 0x3000 || r == 0xfeff || (r >= 0xe000 && r <= 0xf8ff) || (r >= 0xfff9 && r <= 0xfffb) ||
         (r >= 0xfdd0 && r <= 0xfdef) || (r & 0xfffe) == 0xfffe || (r >= 0xe0000 && r <= 0xe007f) ||
         r >= 0xf0000;
}

void appendHex(std::string& out, char32_t value, int digits) {
  // Takes four bits at a time from the top: 0x7f in two digits uses shifts 4 and 0 and gives 7f.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

}  // namespace

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const Rune decoded = decodeRune(text, 0);
    if (!decoded.valid) {
      out += "\\x";
      appendHex(out, static_cast<uint8_t>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const char32_t r = decoded.value;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (!invisible(r)) {
      // Copies the input bytes as they stand, which saves encoding r back to UTF-8.
      out.append(text.substr(0, decoded.width));
    } else if (r == '\a') {
      out += "\\a";
    } else if (r == '\b') {
      out += "\\b";
    } else if (r == '\f') {
      out += "\\f";
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r == '\v') {
      out += "\\v";
    } else if (r < 0x20 || r == 0x7f) {
      out += "\\x";
      appendHex(out, r, 2);
    } else if (r < 0x10000) {
      out += "\\u";
      appendHex(out, r, 4);
    } else {
      out += "\\U";
      appendHex(out, r, 8);
    }
    text.remove_prefix(decoded.width);
  }
  out += '"';
  return out;
}

}  // namespace velmo
