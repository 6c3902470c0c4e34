/*
 * Couples fixed texts with a plain value type that carries them. The constants are views of
 * literals, while a Status owns its strings. A default Status is disconnected, with empty texts
 * and zero counters.
 */
#pragma once
// The service's one connection status and the values of its "stage" and "error" keys.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmo::cmd {

namespace stage {
inline constexpr std::string_view disconnected = "disconnected";
inline constexpr std::string_view connecting = "connecting";
inline constexpr std::string_view connected = "connected";
inline constexpr std::string_view disconnecting = "disconnecting";
inline constexpr std::string_view error = "error";
}  // namespace stage

namespace transport {
inline constexpr std::string_view wireguard = "wireguard";
inline constexpr std::string_view xray = "xray";
}  // namespace transport

namespace code {
inline constexpr std::string_view tunnelFailed = "tunnel_failed";
inline constexpr std::string_view noInternet = "no_internet";
inline constexpr std::string_view serverUnreachable = "server_unreachable";
inline constexpr std::string_view serverNoResponse = "server_no_response";
inline constexpr std::string_view transportBlocked = "transport_blocked";
}  // namespace code

struct Status {
  // Before `::` only namespaces and types are looked up, so the field doesn't hide the namespace.
  // Braces are needed because a string_view converts to a string only explicitly.
  std::string stage{stage::disconnected};
  std::string transport;
  std::string nodeCode;
  std::string error;
  int64_t bytesIn = 0;
  int64_t bytesOut = 0;
  int64_t lastHandshake = 0;

  // Compares every field, so a changed byte counter alone makes two statuses differ.
  bool operator==(const Status&) const = default;
};

}  // namespace velmo::cmd
