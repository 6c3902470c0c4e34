/*
 * Decodes UTF-8 one character at a time and trims Unicode white space on top of that.
 * trimWhiteSpace decodes at the front and then at the back, and stops at the first character that
 * is invalid or not white space.
 */
#include "common/utf8.hpp"

#include <algorithm>
#include <iterator>

namespace velmo {

Rune decodeRune(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  size_t width = 0;
  char32_t value = 0;
  // The smallest value that needs this width; a smaller result is an overlong form, as C0 80 is
  // for zero.
  char32_t minimum = 0;
  if ((lead & 0xe0) == 0xc0) {
    width = 2, value = lead & 0x1f, minimum = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    width = 3, value = lead & 0x0f, minimum = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    width = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {0xfffd, 1, false};
  }
  // Checked before the loop, so a sequence cut off at the end is never read past the text.
  if (at + width > text.size()) return {0xfffd, 1, false};
  for (size_t i = 1; i < width; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0) != 0x80) return {0xfffd, 1, false};
    // Each continuation byte adds six bits: C2 A0 gives 2 << 6 | 0x20 = 0xA0.
    value = value << 6 | (next & 0x3f);
  }
  if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return {0xfffd, 1, false};
  return {value, width, true};
}

bool isWhiteSpace(char32_t c) {
  constexpr char32_t kSpaces[] = {'\t', '\n',   '\v',   '\f',   '\r',   ' ',    0x85,
                                  0xa0, 0x1680, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000};
  return std::ranges::find(kSpaces, c) != std::end(kSpaces) || (c >= 0x2000 && c <= 0x200a);
}

std::string_view trimWhiteSpace(std::string_view text) {
  while (!text.empty()) {
    const Rune rune = decodeRune(text, 0);
    if (!rune.valid || !isWhiteSpace(rune.value)) break;
    text.remove_prefix(rune.width);
  }
  while (!text.empty()) {
    // The last character starts at the last byte that is not a continuation byte.
    auto isContinuation = [&](size_t at) { return (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80; };
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && isContinuation(start)) --start;
    const Rune rune = decodeRune(text, start);
    // The width must reach the end exactly: in a space followed by a stray 0x80, the space decodes
    // but leaves that byte over, so nothing is trimmed.
    if (!rune.valid || start + rune.width != text.size() || !isWhiteSpace(rune.value)) break;
    text.remove_suffix(rune.width);
  }
  return text;
}

}  // namespace velmo
