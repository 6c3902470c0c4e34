#include "service/netsetup/netsetup.hpp"

#include "service/netsetup/network_setup.hpp"

namespace velmo::netsetup {
namespace {

// Never destroyed: at exit the firewall's own state may already be gone, and the service tears the
// network down through its stop path before it ends anyway.
NetworkSetup& systemSetup() {
  static NetworkSetup* setup =
      new NetworkSetup(makeSystemNetworkOs(), makeSystemFirewall(), makeThreadTimers());
  return *setup;
}

}  // namespace

Result<TunnelInterface> waitAdapter(std::chrono::milliseconds timeout) {
  return systemSetup().waitAdapter(timeout);
}

Result<> setupNetwork(const TunnelInterface& tunnel, const IpAddress& server,
                      std::span<const IpPrefix> prefixes, std::span<const IpAddress> dnsServers, int mtu) {
  return systemSetup().setupNetwork(tunnel, server, prefixes, dnsServers, mtu);
}

void blockNetwork(std::span<const IpAddress> permitted) { systemSetup().blockNetwork(permitted); }

void teardownNetwork() { systemSetup().teardownNetwork(); }

std::vector<std::string> removeLeftovers() { return systemSetup().removeLeftovers(); }

}  // namespace velmo::netsetup
