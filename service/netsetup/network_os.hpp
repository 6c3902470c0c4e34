#pragma once
// The seam between the network setup's logic and the operating system: every OS call the setup makes
// goes through NetworkOs (IP Helper on Windows, rtnetlink on Linux), the firewall through FirewallSwitch
// and every delayed action through Timers, so the logic can be driven by fakes in tests.

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ip.hpp"
#include "common/result.hpp"
#include "common/tunnel_interface.hpp"

namespace velmo::netsetup {

// How the routing table names an interface: NET_LUID.Value on Windows, the interface index on Linux.
struct InterfaceId {
  uint64_t value = 0;
  auto operator<=>(const InterfaceId&) const = default;
};

// One row of a family's routing table, reduced to what choosing the best default route needs.
struct RouteRow {
  InterfaceId luid;
  uint8_t prefixLength = 0;
  IpAddress nextHop;  // unspecified for an on-link route
  bool loopback = false;
  std::optional<uint32_t> cost;  // route metric plus interface metric; none when the interface is unreadable
};

// A host route to one address: the pinned route to the node.
struct PinnedRoute {
  InterfaceId luid;  // the physical interface that carries it
  IpPrefix prefix;   // the node's address as /32 or /128
  IpAddress nextHop;
  auto operator<=>(const PinnedRoute&) const = default;
};

// What a route-change notification says about the changed row.
struct RouteChange {
  InterfaceId luid;
  uint8_t prefixLength = 0;
};

// The tunnel as the OS knows it: every identifier filled in (the firewall matches Linux devices by name),
// and its routing-table id.
struct ResolvedTunnel {
  TunnelInterface tunnel;
  InterfaceId id;
};

enum class RouteAdded { added, alreadyExisted };

// A registration for route-change notifications; destroying it cancels the registration and waits for a
// handler that is running. Handlers therefore must never block on anything the canceller may hold.
class RouteWatch {
 public:
  virtual ~RouteWatch() = default;
};

// A handler gets the changed row, or none when the OS does not say which row changed.
using RouteChangeHandler = std::function<void(std::optional<RouteChange>)>;

class NetworkOs {
 public:
  virtual ~NetworkOs() = default;

  // The first adapter with this display name (Windows: friendly name; Linux: ifalias), or none.
  [[nodiscard]] virtual Result<std::optional<TunnelInterface>> findAdapter(std::string_view name) = 0;
  // Checks that the interface exists and completes its identifiers.
  [[nodiscard]] virtual Result<ResolvedTunnel> resolveTunnel(const TunnelInterface& tunnel) = 0;

  [[nodiscard]] virtual Result<std::vector<RouteRow>> routeTable(IpFamily family) = 0;
  [[nodiscard]] virtual Result<RouteAdded> addHostRoute(const PinnedRoute& route) = 0;
  [[nodiscard]] virtual Result<> deleteHostRoute(const PinnedRoute& route) = 0;

  // False when the interface has no stack of this family (IPv6 disabled on it), so the family is skipped.
  [[nodiscard]] virtual Result<bool> hasFamily(InterfaceId tunnel, IpFamily family) = 0;
  // Exactly these addresses of the family on the interface.
  [[nodiscard]] virtual Result<> setAddresses(InterfaceId tunnel, IpFamily family,
                                              std::span<const IpPrefix> prefixes) = 0;
  // Exactly one route of the family on the interface: the default route, metric 0.
  [[nodiscard]] virtual Result<> setDefaultRoute(InterfaceId tunnel, IpFamily family) = 0;
  // No router discovery, no duplicate address detection, interface metric 0 and the MTU when mtu > 0.
  [[nodiscard]] virtual Result<> setInterfaceParameters(InterfaceId tunnel, IpFamily family, int mtu) = 0;
  // The interface's DNS servers of this family, no search domains; an empty list removes them.
  [[nodiscard]] virtual Result<> setDnsServers(InterfaceId tunnel, IpFamily family,
                                               std::span<const IpAddress> servers) = 0;
  // Undoes machine-wide DNS changes the interface's settings could not hold (Linux without
  // systemd-resolved replaces /etc/resolv.conf); interface settings go with the interface itself.
  virtual void restoreDns() = 0;

  // Undoes what an earlier run of the service left when it ended without its teardown: a tunnel adapter
  // named `adapterName` with its DNS settings, pinned host routes, a replaced resolver file. One line of
  // text per thing put right, for the log.
  [[nodiscard]] virtual std::vector<std::string> removeLeftovers(std::string_view adapterName) = 0;

  [[nodiscard]] virtual Result<std::unique_ptr<RouteWatch>> watchRoutes(RouteChangeHandler handler) = 0;
};

class FirewallSwitch {
 public:
  virtual ~FirewallSwitch() = default;
  // The tunnel's rules, in place of whatever rules are in force, in one transaction; `permitted` are
  // addresses any program may reach outside the tunnel. A failure leaves the earlier rules in force.
  [[nodiscard]] virtual Result<> enable(const TunnelInterface& tunnel, std::span<const IpAddress> dnsServers,
                                        std::span<const IpAddress> permitted) = 0;
  // Closed with no tunnel: only the service's own traffic, the local networks and `permitted` pass.
  [[nodiscard]] virtual Result<> block(std::span<const IpAddress> permitted) = 0;
  [[nodiscard]] virtual Result<> disable() = 0;
};

// One-shot delayed tasks. cancel never blocks: a task that has already started runs to its end, so
// tasks re-check their own preconditions.
class Timers {
 public:
  using Id = uint64_t;
  virtual ~Timers() = default;
  virtual Id after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  virtual void cancel(Id id) = 0;
};

// The OS back end of this platform.
[[nodiscard]] std::unique_ptr<NetworkOs> makeSystemNetworkOs();
// The kill switch of service/firewall, always restricting all traffic and permitting local networks.
[[nodiscard]] std::unique_ptr<FirewallSwitch> makeSystemFirewall();
// Timers on one worker thread of their own.
[[nodiscard]] std::unique_ptr<Timers> makeThreadTimers();

}  // namespace velmo::netsetup
