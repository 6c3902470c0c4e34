#pragma once
// The holder of the current network setup, of the kill switch's closed state between tunnels and of the
// network lock. netsetup.hpp's functions use one process-wide instance on the system's back ends; tests
// build their own on fakes or on a namespace's back end.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/ip.hpp"
#include "common/result.hpp"
#include "service/netsetup/network_os.hpp"
#include "service/netsetup/setup_steps.hpp"

namespace velmo::netsetup {

inline constexpr std::chrono::milliseconds kAdapterPollInterval{100};
inline constexpr std::chrono::milliseconds kRepinDelay{1000};
inline constexpr std::chrono::milliseconds kBlockHold{30000};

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
  void blockNetwork(std::span<const IpAddress> permitted);
  void teardownNetwork();
  // Nothing while a setup of this process or its block is in place: those are not leftovers.
  [[nodiscard]] std::vector<std::string> removeLeftovers();

  // The route the current setup has pinned, if any.
  [[nodiscard]] std::optional<PinnedRoute> pinnedRoute() const;
  // Whether the kill switch is closed with no setup.
  [[nodiscard]] bool blocking() const;

 private:
  void onRouteChange(const std::shared_ptr<WinNet>& net, std::optional<RouteChange> change);
  void scheduleRepin(const std::shared_ptr<WinNet>& net);
  void repinNow(const std::shared_ptr<WinNet>& net);
  // Undoes the current setup; its firewall rules stay unless `closeFirewall`.
  void releaseLocked(bool closeFirewall);
  void teardownLocked();
  // Blocking rules in place of those in force, held for kBlockHold from now.
  void blockLocked(std::span<const IpAddress> permitted);
  void liftBlockLocked();
  void unpin(WinNet& net);

  std::unique_ptr<NetworkOs> _os;
  std::unique_ptr<FirewallSwitch> _firewall;
  mutable std::mutex _networkLock;
  std::shared_ptr<WinNet> _current;
  bool _blocking = false;
  uint64_t _blockGeneration = 0;  // tells a hold timer whether its block is still the one in force
  std::optional<Timers::Id> _blockTimer;
  // Last member, so it is destroyed first: its worker may still run a task that uses the members above.
  std::unique_ptr<Timers> _timers;
};

}  // namespace velmo::netsetup
