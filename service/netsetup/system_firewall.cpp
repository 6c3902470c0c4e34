// The network setup always switches the kill switch on with all traffic restricted and the local
// networks permitted.

#include "service/firewall/firewall.hpp"
#include "service/netsetup/network_os.hpp"

namespace velmo::netsetup {
namespace {

class SystemFirewall final : public FirewallSwitch {
 public:
  Result<> enable(const TunnelInterface& tunnel, std::span<const IpAddress> dnsServers,
                  std::span<const IpAddress> permitted) override {
    return firewall::ReplaceFirewall(tunnel, dnsServers, permitted);
  }
  Result<> block(std::span<const IpAddress> permitted) override { return firewall::BlockFirewall(permitted); }
  Result<> disable() override { return firewall::DisableFirewall(); }
};

}  // namespace

std::unique_ptr<FirewallSwitch> makeSystemFirewall() { return std::make_unique<SystemFirewall>(); }

}  // namespace velmo::netsetup
