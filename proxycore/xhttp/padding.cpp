/*
 * Makes random padding and session ids, and checks the padding a request carries by its decoded
 * length alone, not its content. The check reads one query value from the referer or the request
 * path and compares its length with a range.
 */
#include "proxycore/xhttp/padding.hpp"

#include <array>

#include "common/secure_random.hpp"

namespace velmo::proxycore::xhttp {
namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Length after percent-decoding, or nullopt for a broken escape (such a query does not parse).
std::optional<size_t> decodedLength(std::string_view value) {
  size_t length = 0;
  for (size_t i = 0; i < value.size(); ++i, ++length) {
    if (value[i] != '%') continue;
    // An escape needs two hex digits after the percent sign: "a%20b" counts as 3, while "a%2" is
    // rejected.
    if (i + 2 >= value.size() || !isHex(value[i + 1]) || !isHex(value[i + 2])) return std::nullopt;
    i += 2;
  }
  return length;
}

}  // namespace

uint32_t randomIn(Range range) {
  // An empty or reversed range gives its minimum without drawing a random number.
  if (range.max <= range.min) return range.min;
  return secureRandomBetween(range.min, range.max);
}

std::string paddingText(Range range) { return std::string(randomIn(range), 'X'); }

std::string randomSessionId() {
  std::array<uint8_t, 16> bytes{};
  secureRandomOrFatal(bytes);
  // Sets the version and variant bits of a random (version 4) UUID: 0xff becomes 0x4f here and
  // 0xbf in byte 8.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

std::optional<size_t> queryValueLength(std::string_view url, std::string_view key) {
  const size_t question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(question + 1);
  if (const size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const size_t equals = pair.find('=');
    // Keys are compared as written, without percent-decoding, and the first match decides.
    if (pair.substr(0, equals) != key) continue;
    // A key without '=' counts as present with length 0, unlike a missing key.
    if (equals == std::string_view::npos) return size_t{0};
    return decodedLength(pair.substr(equals + 1));
  }
  return std::nullopt;
}

bool paddingAccepted(std::optional<std::string_view> referer, std::string_view requestPath, Range range) {
  // A non-empty referer without the key fails the check; the path is not tried as well.
  const auto length = referer && !referer->empty() ? queryValueLength(*referer, "x_padding")
                                                   : queryValueLength(requestPath, "x_padding");
  return length && range.contains(*length);
}

}  // namespace velmo::proxycore::xhttp
