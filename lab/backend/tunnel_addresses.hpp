#pragma once
// Devices get host numbers; a tunnel address is a network base plus that number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::lab {

inline constexpr std::string_view deviceNetworkV4 = "10.7.0.0";
inline constexpr std::string_view deviceNetworkV6 = "fd00:7::";
inline constexpr std::string_view tunnelDns = "10.7.0.1";

// nullopt when base is not an address of that family or the sum overflows it.
[[nodiscard]] std::optional<std::string> ipv4Plus(std::string_view base, int64_t host);
[[nodiscard]] std::optional<std::string> ipv6Plus(std::string_view base, int64_t host);

// The peer address as text, with IPv4-mapped IPv6 addresses shown as IPv4.
[[nodiscard]] std::string plainAddress(std::string_view address);

}  // namespace velmo::lab
