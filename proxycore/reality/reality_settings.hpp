#pragma once
// The text forms of REALITY's settings: the server's X25519 public key as base64url without padding, and
// the short id as an even number (0 to 16) of hex digits, zero-padded on the right to 8 bytes.

#include <array>
#include <cstdint>
#include <string_view>

#include "common/result.hpp"
#include "proxycore/reality/reality_crypto.hpp"

namespace velmo::proxycore::reality {

[[nodiscard]] Result<std::array<uint8_t, 32>> parsePublicKey(std::string_view base64url);
[[nodiscard]] Result<ShortId> parseShortId(std::string_view hex);
[[nodiscard]] std::string encodePublicKey(std::span<const uint8_t, 32> key);

}  // namespace velmo::proxycore::reality
