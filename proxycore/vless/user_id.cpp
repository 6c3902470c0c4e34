/*
 * Turns configuration text into a 16-byte id and prints it back. UserId::parse chooses by length
 * alone: 32 to 36 characters must be hexadecimal, 1 to 30 are hashed as a name, and 0, 31 or more
 * than 36 are refused. The id does not record which path made it.
 */
#include "proxycore/vless/user_id.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "common/hex.hpp"

namespace velmo::proxycore::vless {
namespace {

// Groups of 8-4-4-4-12 digits, each group optionally preceded by one dash.
Result<UserId> parseHex(std::string_view text) {
  const auto invalid = [&] {
    return fail("invalid VLESS user id \"" + std::string(text) + "\": not a UUID");
  };
  std::string digits;
  std::string_view rest = text;
  for (size_t group : {8, 4, 4, 4, 12}) {
    if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    if (rest.size() < group) return invalid();
    digits.append(rest.substr(0, group));
    rest.remove_prefix(group);
  }
  auto bytes = fromHex(digits);
  // The groups add up to 32 digits, so the 16 bytes exactly fill `id`. Anything left in `rest` is
  // text beyond the last group.
  if (!rest.empty() || !bytes) return invalid();
  std::array<uint8_t, 16> id{};
  std::copy(bytes->begin(), bytes->end(), id.begin());
  return UserId(id);
}

// Name-based id: SHA-1 over 16 zero bytes and the name, then the version-5 and variant bits.
Result<UserId> fromName(std::string_view text) {
  std::vector<uint8_t> input(16, 0);
  input.insert(input.end(), text.begin(), text.end());
  std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) {
    return fail("map VLESS user name to an id: SHA-1 failed");
  }
  std::array<uint8_t, 16> id{};
  // SHA-1 yields 20 bytes, of which the first 16 are kept. The masks then fix the high half of
  // byte 6 and the top two bits of byte 8, so 0xFF becomes 0x5F and 0xBF.
  std::copy_n(digest.begin(), 16, id.begin());
  id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x50);
  id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);
  return UserId(id);
}

}  // namespace

Result<UserId> UserId::parse(std::string_view text) {
  if (text.size() >= 32 && text.size() <= 36) return parseHex(text);
  if (!text.empty() && text.size() <= 30) return fromName(text);
  return fail("invalid VLESS user id \"" + std::string(text) + "\": length " + std::to_string(text.size()) +
              " is neither a UUID nor a 1-30 character name");
}

std::string UserId::toString() const {
  const std::string hex = toHex(_bytes);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

}  // namespace velmo::proxycore::vless
