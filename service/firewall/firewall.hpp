#pragma once
// The kill switch: while a tunnel is up, every packet that does not go through the tunnel is blocked,
// except the service's own traffic, DNS to the tunnel's servers, loopback, DHCP, neighbour discovery and
// (optionally) the local networks. The rules live only as long as the service process: a crash can never
// leave the machine cut off.

#include <cstdint>
#include <span>
#include <string>

#include "common/ip.hpp"
#include "common/result.hpp"

namespace velmo::firewall {

// Every socket the tunnel engines open carries this SO_MARK ("VM"), so the Linux rules let the service's
// own traffic (the tunnel to the node) through while everything else is blocked.
inline constexpr uint32_t kServiceSocketMark = 0x564d;

// The tunnel adapter. Windows identifies it by its LUID; Linux by its name (rules match on the name, so
// they keep working if the device is recreated with a new index) and its index.
struct TunnelInterface {
  std::string name;    // Linux: e.g. "velmo0"
  uint32_t index = 0;  // Linux: ifindex
  uint64_t luid = 0;   // Windows: NET_LUID.Value
  bool operator==(const TunnelInterface&) const = default;
};

// Switches the kill switch on. With `doNotRestrict` only the service's own rules are installed. Fails with
// "The firewall has already been enabled" when it is on already; a failure leaves it off.
[[nodiscard]] Result<> EnableFirewall(const TunnelInterface& tunnel, bool doNotRestrict,
                                      std::span<const IpAddress> dnsServers, bool permitLocalNetworks);

// Switches the kill switch off and removes every rule; does nothing when it is off.
[[nodiscard]] Result<> DisableFirewall();

}  // namespace velmo::firewall
