// The kill switch's on/off state over the OS back end.

#include "service/firewall/firewall.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include "service/firewall/firewall_backend.hpp"
#include "service/firewall/rules.hpp"

namespace velmo::firewall {
namespace {

// Callers hold the network lock; this one only keeps the state sound if they ever do not.
std::mutex stateMutex;
std::unique_ptr<backend::InstalledFilters> installed;  // none: the firewall is off

}  // namespace

Result<> EnableFirewall(const TunnelInterface& tunnel, bool doNotRestrict,
                        std::span<const IpAddress> dnsServers, bool permitLocalNetworks) {
  std::lock_guard lock(stateMutex);
  if (installed) {
    return fail("The firewall has already been enabled");
  }
  if (auto valid = backend::checkTunnel(tunnel); !valid) {
    return fail(std::move(valid.error()));
  }
  auto filters = buildFilters(RuleOptions{
      .tunnel = tunnel,
      .doNotRestrict = doNotRestrict,
      .dnsServers = std::vector<IpAddress>(dnsServers.begin(), dnsServers.end()),
      .permitLocalNetworks = permitLocalNetworks,
  });
  if (!filters) {
    return fail(std::move(filters.error()));
  }
  auto done = backend::install(*filters);
  if (!done) {
    return fail(std::move(done.error()));
  }
  installed = std::move(*done);
  return {};
}

Result<> DisableFirewall() {
  std::lock_guard lock(stateMutex);
  if (!installed) {
    return {};
  }
  installed->remove();
  installed.reset();
  return {};
}

}  // namespace velmo::firewall
