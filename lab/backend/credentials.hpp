#pragma once
// Codes, tokens and ids the backend hands out, all drawn from the OS random source, and the digests
// under which the secret ones are stored (the database never holds a usable token or code).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velmo::lab {

inline constexpr size_t accessCodeLength = 16;

// 16 characters from 0-9 and A-Z, without dashes.
[[nodiscard]] Result<std::string> makeAccessCode();
// Accepts the code as a user types it: dashes and surrounding blanks ignored, either letter case.
// nullopt unless exactly 16 characters of 0-9 and A-Z remain.
[[nodiscard]] std::optional<std::string> normalizeAccessCode(std::string_view typed);

// 32 random bytes as unpadded Base64url.
[[nodiscard]] Result<std::string> makeToken();
// A random RFC 4122 version 4 UUID in lower-case text.
[[nodiscard]] Result<std::string> makeUuid();
// 32 random bytes in standard Base64 (a WireGuard preshared key).
[[nodiscard]] Result<std::string> makeWireGuardKey();

// SHA-256 of the secret in lower-case hex: the form stored in the database.
[[nodiscard]] std::string secretDigest(std::string_view secret);

[[nodiscard]] std::string base64Encode(std::span<const uint8_t> bytes);
// Standard Base64 with padding; nullopt for anything else.
[[nodiscard]] std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

}  // namespace velmo::lab
