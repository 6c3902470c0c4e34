#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// Lower-case hexadecimal digits, two per byte.
[[nodiscard]] std::string toHex(std::span<const uint8_t> bytes);
// Accepts either letter case; nullopt for an odd length or a non-hex digit.
[[nodiscard]] std::optional<std::vector<uint8_t>> fromHex(std::string_view text);

}  // namespace velmo
