/*
 * Shapes bytes from the secure random source into the text forms the backend hands out, and checks
 * or digests the text that comes back. A failed draw travels out as an Error naming what was being
 * made, so no caller receives a partly filled value.
 */
#include "lab/backend/credentials.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cctype>

#include "common/base64.hpp"
#include "common/hex.hpp"
#include "common/secure_random.hpp"

namespace velmo::lab {
namespace {

// The rejection limit in makeAccessCode depends on this length of 36, so the two must change
// together.
constexpr std::string_view codeAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

template <size_t N>
Result<std::array<uint8_t, N>> randomBytes() {
  std::array<uint8_t, N> bytes{};
  if (auto filled = secureRandom(bytes); !filled) return fail(filled.error());
  return bytes;
}

}  // namespace

Result<std::string> makeAccessCode() {
  std::string code;
  // One draw of 32 bytes usually yields the 16 characters; the loop draws again if rejected bytes
  // leave the code short. Byte 46 gives 46 % 36 = 10, the letter A.
  while (code.size() < accessCodeLength) {
    auto bytes = randomBytes<32>();
    if (!bytes) return fail(bytes.error().wrap("make access code"));
    for (uint8_t byte : *bytes) {
      // 252 = 7 * 36: rejecting the rest keeps every character equally likely.
      if (byte < 252 && code.size() < accessCodeLength) code += codeAlphabet[byte % codeAlphabet.size()];
    }
  }
  return code;
}

std::optional<std::string> normalizeAccessCode(std::string_view typed) {
  std::string code;
  for (char c : typed) {
    if (c == '-') continue;
    // The cast keeps a negative char, as in non-ASCII text, from being undefined behaviour in
    // toupper.
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The length is tested before appending, so a 17th character refuses the input instead of
    // being cut off.
    if (codeAlphabet.find(upper) == std::string_view::npos || code.size() == accessCodeLength)
      return std::nullopt;
    code += upper;
  }
  if (code.size() != accessCodeLength) return std::nullopt;
  return code;
}

Result<std::string> makeToken() {
  auto bytes = randomBytes<32>();
  if (!bytes) return fail(bytes.error().wrap("make token"));
  // 32 bytes encode to 44 characters, the last of them padding, so the token has 43.
  std::string text = base64Encode(*bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

Result<std::string> makeUuid() {
  auto bytes = randomBytes<16>();
  if (!bytes) return fail(bytes.error().wrap("make uuid"));
  (*bytes)[6] = static_cast<uint8_t>(((*bytes)[6] & 0x0f) | 0x40);
  (*bytes)[8] = static_cast<uint8_t>(((*bytes)[8] & 0x3f) | 0x80);
  // The two masks fix the version and variant bits: 0xff becomes 0x4f in byte 6 and 0xbf in byte
  // 8. The 32 hex digits are then cut 8-4-4-4-12.
  std::string hex = toHex(*bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

Result<std::string> makeWireGuardKey() {
  auto bytes = randomBytes<32>();
  if (!bytes) return fail(bytes.error().wrap("make preshared key"));
  return base64Encode(*bytes);
}

// No salt is mixed in, so the same secret always gives the same text and can be matched by hashing
// it again.
std::string secretDigest(std::string_view secret) {
  std::array<uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest.data());
  return toHex(digest);
}

std::string base64Encode(std::span<const uint8_t> bytes) { return encodeBase64(bytes); }

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
  // Keys are compared as text elsewhere, so only the one canonical spelling of a value is accepted.
  auto bytes = decodeBase64(text);
  // Encoding again exposes spare bits: "QR==" can decode to the same byte as "QQ==", but only the
  // latter survives the comparison. Empty text is refused too.
  if (text.empty() || !bytes || encodeBase64(*bytes) != text) return std::nullopt;
  return bytes;
}

}  // namespace velmo::lab
