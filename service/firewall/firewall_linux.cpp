#include "service/firewall/firewall.hpp"

namespace velmo::firewall {

Result<> EnableFirewall(const TunnelInterface&, bool, std::span<const IpAddress>, bool) {
  return fail("firewall: not implemented yet");
}

Result<> DisableFirewall() { return {}; }

}  // namespace velmo::firewall
