/*
 * Packs three bytes at a time into 24 bits and writes them as four characters of six bits each;
 * decoding reverses this and gives nullopt at the first character it cannot accept. Only the last
 * group may be short, and = fills its empty places.
 */
#include "common/base64.hpp"

namespace velmo {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encodeBase64(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    // Missing bytes count as zero bits: the single byte M (77) gives the values 19 and 16, so the
    // text is TQ==.
    uint32_t bits = uint32_t{bytes[i]} << 16;
    if (left > 1) bits |= uint32_t{bytes[i + 1]} << 8;
    if (left > 2) bits |= bytes[i + 2];
    text += kAlphabet[bits >> 18 & 0x3f];
    text += kAlphabet[bits >> 12 & 0x3f];
    text += left > 1 ? kAlphabet[bits >> 6 & 0x3f] : '=';
    text += left > 2 ? kAlphabet[bits & 0x3f] : '=';
  }
  return text;
}

std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t group = 0; group < text.size(); group += 4) {
    const bool last = group + 4 == text.size();
    size_t padding = 0;
    // Only a trailing = in the last group counts as padding. Elsewhere it reaches base64Value and
    // is refused, so T=== fails at its second character.
    if (last && text[group + 3] == '=') padding = text[group + 2] == '=' ? 2 : 1;
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) {
      if (i >= 4 - padding) {
        bits <<= 6;
        continue;
      }
      const int value = base64Value(text[group + i]);
      if (value < 0) return std::nullopt;
      bits = bits << 6 | static_cast<uint32_t>(value);
    }
    out.push_back(static_cast<uint8_t>(bits >> 16));
    // One = leaves 18 bits, of which 16 form two bytes; two leave 12, of which 8 form one.
    if (padding < 2) out.push_back(static_cast<uint8_t>(bits >> 8));
    if (padding < 1) out.push_back(static_cast<uint8_t>(bits));
  }
  return out;
}

}  // namespace velmo
