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

Result<std::vector<Filter>> tunnelFilters(const TunnelInterface& tunnel, bool doNotRestrict,
                                          std::span<const IpAddress> dnsServers, bool permitLocalNetworks,
                                          std::span<const IpAddress> permitted) {
  if (auto valid = backend::checkTunnel(tunnel); !valid) {
    return fail(std::move(valid.error()));
  }
  return buildFilters(RuleOptions{
      .tunnel = tunnel,
      .doNotRestrict = doNotRestrict,
      .dnsServers = std::vector<IpAddress>(dnsServers.begin(), dnsServers.end()),
      .permitLocalNetworks = permitLocalNetworks,
      .permittedAddresses = std::vector<IpAddress>(permitted.begin(), permitted.end()),
      .permitLoopbackDns = backend::resolverMayListenOnLoopback(),
  });
}

// Lock held. The filters take the place of those in force, or switch the firewall on.
Result<> installLocked(std::span<const Filter> filters) {
  if (installed) {
    return installed->replace(filters);
  }
  auto done = backend::install(filters);
  if (!done) {
    return fail(std::move(done.error()));
  }
  installed = std::move(*done);
  return {};
}

}  // namespace

Result<> EnableFirewall(const TunnelInterface& tunnel, bool doNotRestrict,
                        std::span<const IpAddress> dnsServers, bool permitLocalNetworks) {
  std::lock_guard lock(stateMutex);
  if (installed) {
    return fail("The firewall has already been enabled");
  }
  auto filters = tunnelFilters(tunnel, doNotRestrict, dnsServers, permitLocalNetworks, {});
  if (!filters) {
    return fail(std::move(filters.error()));
  }
  return installLocked(*filters);
}

Result<> ReplaceFirewall(const TunnelInterface& tunnel, std::span<const IpAddress> dnsServers,
                         std::span<const IpAddress> permitted) {
  std::lock_guard lock(stateMutex);
  auto filters =
      tunnelFilters(tunnel, /*doNotRestrict=*/false, dnsServers, /*permitLocalNetworks=*/true, permitted);
  if (!filters) {
    return fail(std::move(filters.error()));
  }
  return installLocked(*filters);
}

Result<> BlockFirewall(std::span<const IpAddress> permitted) {
  std::lock_guard lock(stateMutex);
  return installLocked(buildBlockingFilters(permitted));
}

bool FirewallEnabled() {
  std::lock_guard lock(stateMutex);
  return installed != nullptr;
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
