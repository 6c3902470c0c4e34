// The Linux kill switch: the filter list as the nftables table "inet velmo", owned by the netlink socket
// of the session that created it.

#include <net/if.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "common/quote.hpp"
#include "service/firewall/firewall.hpp"
#include "service/firewall/nft_session_linux.hpp"
#include "service/firewall/nftables_ruleset.hpp"
#include "service/firewall/rules.hpp"

namespace velmo::firewall {
namespace {

// Callers hold the network lock; this one only keeps the state sound if they ever do not.
std::mutex stateMutex;
std::unique_ptr<NftSession> session;  // none: the firewall is off

// The rules match the name; the index, when given, must still belong to that name, so a stale
// identifier is caught instead of guarding the wrong device.
Result<> checkTunnel(const TunnelInterface& tunnel) {
  const std::string context = "tunnel interface " + quoteText(tunnel.name);
  if (auto valid = checkInterfaceName(tunnel.name); !valid) {
    return fail(std::move(valid.error()).wrap("tunnel interface"));
  }
  if (tunnel.index == 0) {
    if (if_nametoindex(tunnel.name.c_str()) == 0) {
      return fail(Error::fromErrno("if_nametoindex", errno).wrap(context));
    }
    return {};
  }
  char name[IF_NAMESIZE] = {};
  if (if_indextoname(tunnel.index, name) == nullptr) {
    return fail(
        Error::fromErrno("if_indextoname(" + std::to_string(tunnel.index) + ")", errno).wrap(context));
  }
  if (tunnel.name != name) {
    return fail(context + ": index " + std::to_string(tunnel.index) + " belongs to " + quoteText(name));
  }
  return {};
}

}  // namespace

Result<> EnableFirewall(const TunnelInterface& tunnel, bool doNotRestrict,
                        std::span<const IpAddress> dnsServers, bool permitLocalNetworks) {
  std::lock_guard lock(stateMutex);
  if (session) {
    return fail("The firewall has already been enabled");
  }
  if (auto valid = checkTunnel(tunnel); !valid) {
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
  auto script = renderNftRuleset(*filters);
  if (!script) {
    return fail(std::move(script.error()));
  }
  auto opened = NftSession::open();
  if (!opened) {
    return fail(std::move(opened.error()));
  }
  if (auto created = (*opened)->run(*script); !created) {
    return fail(std::move(created.error()));
  }
  session = std::move(*opened);
  return {};
}

Result<> DisableFirewall() {
  std::lock_guard lock(stateMutex);
  if (!session) {
    return {};
  }
  // Deleting first makes the removal explicit; should it fail, closing the socket below removes the owned
  // table all the same, so the firewall is off either way.
  (void)session->run("delete table inet " + std::string(kNftTableName));
  session.reset();
  return {};
}

}  // namespace velmo::firewall
