/*
 * Converts the key and the short id between text and bytes, mapping base64url to and from the
 * standard alphabet that OpenSSL's block codec uses. Malformed text comes back as an error that
 * quotes it.
 */
#include "proxycore/reality/reality_settings.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "common/hex.hpp"

namespace velmo::proxycore::reality {

Result<std::array<uint8_t, 32>> parsePublicKey(std::string_view base64url) {
  const std::string quoted = "REALITY public key \"" + std::string(base64url) + "\"";
  const bool urlAlphabet = std::all_of(base64url.begin(), base64url.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  // 32 bytes are 256 bits, which need 43 characters of 6 bits; one '=' then completes 11 groups of
  // four.
  if (base64url.size() != 43 || !urlAlphabet) {
    return fail(quoted + " is not 43 characters of unpadded base64url");
  }
  std::string standard(base64url);
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  standard += '=';
  std::array<uint8_t, 33> decoded{};  // EVP_DecodeBlock writes whole 3-byte groups
  // The padding is counted as a zero byte, so 44 characters yield 33 bytes and the last is dropped
  // below.
  if (EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(standard.data()),
                      static_cast<int>(standard.size())) != 33) {
    return fail(quoted + " does not decode");
  }
  std::array<uint8_t, 32> key{};
  std::copy_n(decoded.begin(), 32, key.begin());
  return key;
}

std::string encodePublicKey(std::span<const uint8_t, 32> key) {
  // 32 bytes encode to 44 characters, and EVP_EncodeBlock adds a NUL, so 45 bytes are needed.
  std::array<unsigned char, 48> text{};
  const int length = EVP_EncodeBlock(text.data(), key.data(), static_cast<int>(key.size()));
  std::string out(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(length));
  while (!out.empty() && out.back() == '=') out.pop_back();
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

Result<ShortId> parseShortId(std::string_view hex) {
  const auto bytes = fromHex(hex);
  if (hex.size() > 16 || !bytes) {
    return fail("REALITY short id \"" + std::string(hex) + "\" is not an even number of up to 16 hex digits");
  }
  ShortId id{};
  // At most 16 digits make at most 8 bytes, so the copy fits.
  std::copy(bytes->begin(), bytes->end(), id.begin());
  return id;
}

}  // namespace velmo::proxycore::reality
