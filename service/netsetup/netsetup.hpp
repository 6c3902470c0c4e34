#pragma once
// The tunnel's network setup as the tunnel library uses it: sends all traffic through the tunnel adapter
// without cutting the tunnel's own path to the node. A setup pins a host route to the node through the
// best physical default route, gives the adapter its addresses, default route, metric, MTU and DNS
// servers, keeps the pinned route following the physical network and switches the kill switch on.
// One process-wide setup on the system's back ends; network_setup.hpp holds the machinery behind it.

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ip.hpp"
#include "common/result.hpp"
#include "common/tunnel_interface.hpp"

namespace velmo::netsetup {

inline constexpr std::string_view kAdapterName = "velmo VPN";

// Waits for the adapter named "velmo VPN"; fails with "адаптер туннеля не появился" after the timeout.
[[nodiscard]] Result<TunnelInterface> waitAdapter(std::chrono::milliseconds timeout);

// Replaces any earlier setup with one for this tunnel, node and configuration; the kill switch goes from
// the rules in force to the new tunnel's in one transaction. A failure leaves no setup, and a kill switch
// that was closed before stays closed (see blockNetwork).
[[nodiscard]] Result<> setupNetwork(const TunnelInterface& tunnel, const IpAddress& server,
                                    std::span<const IpPrefix> prefixes, std::span<const IpAddress> dnsServers,
                                    int mtu);

// Removes the current setup but keeps a kill switch that is on closed: only the service's own traffic,
// the local networks and `permitted` pass, until the next setupNetwork or teardownNetwork, or for
// kBlockHold (30 s) at most, so that a client that went away cannot leave the machine offline.
void blockNetwork(std::span<const IpAddress> permitted);

// Removes the current setup and the kill switch, if any.
void teardownNetwork();

// At service start: undoes what an earlier run left when it ended without its teardown (killed, crashed):
// its tunnel adapter, pinned routes, resolver file and resolver settings. One line per thing put right.
[[nodiscard]] std::vector<std::string> removeLeftovers();

}  // namespace velmo::netsetup
