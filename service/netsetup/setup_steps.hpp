#pragma once
// The steps of one network setup, for NetworkSetup and its tests: the best default route, the pin to
// the node and the configuration of one address family on the tunnel adapter.

#include <memory>
#include <optional>
#include <span>

#include "common/ip.hpp"
#include "common/result.hpp"
#include "service/netsetup/network_os.hpp"

namespace velmo::netsetup {

struct DefaultRoute {
  InterfaceId luid;
  IpAddress nextHop;
  uint32_t cost = 0;
};

// The cheapest default route of the family outside `exclude`; of equal costs the first in the table wins.
// Without one it fails with the no-internet error.
[[nodiscard]] Result<DefaultRoute> bestDefaultRoute(NetworkOs& os, IpFamily family, InterfaceId exclude);

// Addresses, default route, interface parameters and DNS servers of one family on the tunnel adapter.
[[nodiscard]] Result<> configureFamily(NetworkOs& os, InterfaceId tunnel, IpFamily family,
                                       std::span<const IpPrefix> prefixes,
                                       std::span<const IpAddress> dnsServers, int mtu);

// One network setup: the tunnel, the node and what this setup installed.
struct WinNet {
  TunnelInterface tunnel;
  InterfaceId tunLUID;
  IpAddress server;
  std::optional<PinnedRoute> pinned;
  std::unique_ptr<RouteWatch> callback;
  std::optional<Timers::Id> repin;
  bool firewall = false;
};

// Host route to the node through the best default route: moved when that route has changed, added again
// when it has gone (the kernel drops it with the address of its interface).
[[nodiscard]] Result<> pin(NetworkOs& os, WinNet& net);

}  // namespace velmo::netsetup
