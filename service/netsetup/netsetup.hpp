#pragma once
// The tunnel's network setup: sends all traffic through the tunnel adapter without cutting the tunnel's
// own path to the node. It pins a host route to the node through the best physical default route, gives
// the adapter its addresses, default route, metric, MTU and DNS servers, keeps the pinned route following
// the physical network, and switches the kill switch on; teardown undoes the pin, the watch and the
// firewall.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "common/ip.hpp"
#include "common/result.hpp"
#include "service/netsetup/network_os.hpp"

namespace velmo::netsetup {

inline constexpr std::string_view kAdapterName = "velmo VPN";
inline constexpr std::chrono::milliseconds kAdapterPollInterval{100};
inline constexpr std::chrono::milliseconds kRepinDelay{1000};

// Waits for the adapter named "velmo VPN"; fails with "адаптер туннеля не появился" after the timeout.
[[nodiscard]] Result<TunnelInterface> waitAdapter(std::chrono::milliseconds timeout);
// Replaces any earlier setup with one for this tunnel, node and configuration. A failure leaves no setup.
[[nodiscard]] Result<> setupNetwork(const TunnelInterface& tunnel, const IpAddress& server,
                                    std::span<const IpPrefix> prefixes, std::span<const IpAddress> dnsServers,
                                    int mtu);
// Removes the current setup, if any.
void teardownNetwork();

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

// Host route to the node through the best default route; moves it when that route has changed.
[[nodiscard]] Result<> pin(NetworkOs& os, WinNet& net);

// The holder of the current setup and of the network lock. The free functions above use one process-wide
// instance on the system's back ends; tests build their own on fakes or on a namespace's back end.
class NetworkSetup {
 public:
  NetworkSetup(std::unique_ptr<NetworkOs> os, std::unique_ptr<FirewallSwitch> firewall,
               std::unique_ptr<Timers> timers);
  ~NetworkSetup();
  NetworkSetup(const NetworkSetup&) = delete;
  NetworkSetup& operator=(const NetworkSetup&) = delete;

  [[nodiscard]] Result<TunnelInterface> waitAdapter(std::chrono::milliseconds timeout);
  [[nodiscard]] Result<> setupNetwork(const TunnelInterface& tunnel, const IpAddress& server,
                                      std::span<const IpPrefix> prefixes,
                                      std::span<const IpAddress> dnsServers, int mtu);
  void teardownNetwork();

  // The route the current setup has pinned, if any.
  [[nodiscard]] std::optional<PinnedRoute> pinnedRoute() const;

 private:
  void onRouteChange(const std::shared_ptr<WinNet>& net, std::optional<RouteChange> change);
  void scheduleRepin(const std::shared_ptr<WinNet>& net);
  void repinNow(const std::shared_ptr<WinNet>& net);
  void teardownLocked();
  void unpin(WinNet& net);

  std::unique_ptr<NetworkOs> _os;
  std::unique_ptr<FirewallSwitch> _firewall;
  mutable std::mutex _networkLock;
  std::shared_ptr<WinNet> _current;
  // Last member, so it is destroyed first: its worker may still run a task that uses the members above.
  std::unique_ptr<Timers> _timers;
};

}  // namespace velmo::netsetup
