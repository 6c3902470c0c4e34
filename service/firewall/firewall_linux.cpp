// The Linux kill switch: the filter list as the nftables table "inet velmo", owned by the netlink socket
// of the session that created it.

#include <net/if.h>

#include <cerrno>
#include <memory>

#include "common/quote.hpp"
#include "service/firewall/firewall_backend.hpp"
#include "service/firewall/nft_session_linux.hpp"
#include "service/firewall/nftables_ruleset.hpp"
#include "service/firewall/rules.hpp"

namespace velmo::firewall::backend {
namespace {

class NftFilters final : public InstalledFilters {
 public:
  explicit NftFilters(std::unique_ptr<NftSession> session) : _session(std::move(session)) {}
  // One batch: the kernel swaps the whole table at once, so no packet meets neither rule set.
  Result<> replace(std::span<const Filter> filters) override {
    auto script = renderNftRuleset(filters);
    if (!script) {
      return fail(std::move(script.error()));
    }
    return _session->run("delete table inet " + std::string(kNftTableName) + "\n" + *script);
  }
  // Deleting first makes the removal explicit; should it fail, closing the socket with the session removes
  // the owned table all the same, so the firewall is off either way.
  void remove() override { (void)_session->run("delete table inet " + std::string(kNftTableName)); }

 private:
  std::unique_ptr<NftSession> _session;
};

}  // namespace

bool resolverMayListenOnLoopback() { return true; }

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

Result<std::unique_ptr<InstalledFilters>> install(std::span<const Filter> filters) {
  auto script = renderNftRuleset(filters);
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
  return std::make_unique<NftFilters>(std::move(*opened));
}

}  // namespace velmo::firewall::backend
