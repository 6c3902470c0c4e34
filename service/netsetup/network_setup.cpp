#include "service/netsetup/network_setup.hpp"

#include <algorithm>
#include <thread>

#include "service/netsetup/netsetup.hpp"
#include "service/netsetup/text.hpp"

namespace velmo::netsetup {
namespace {

constexpr IpFamily kFamilies[] = {IpFamily::v4, IpFamily::v6};

uint8_t hostPrefixLength(IpFamily family) { return family == IpFamily::v4 ? 32 : 128; }

// A zone ends up in resolver files and D-Bus calls, so only interface-name characters may pass.
bool isPlainZone(const std::string& zone) {
  return zone.size() <= 64 && std::ranges::all_of(zone, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
         });
}

// Checks everything before the first change, so bad input leaves the machine as it was.
Result<> validateInput(const IpAddress& server, std::span<const IpPrefix> prefixes,
                       std::span<const IpAddress> dnsServers, int mtu) {
  if (server.isUnspecified() || server.isLoopback()) {
    return fail(concat("неверный адрес сервера \"", server.toString(), "\""));
  }
  for (const IpPrefix& prefix : prefixes) {
    if (prefix.length > hostPrefixLength(prefix.address.family()) || prefix.address.isUnspecified() ||
        !isPlainZone(prefix.address.zone())) {
      return fail(concat("неверный префикс туннеля \"", prefix.toString(), "\""));
    }
  }
  for (const IpAddress& dns : dnsServers) {
    if (dns.isUnspecified() || !isPlainZone(dns.zone())) {
      return fail(concat("неверный DNS-сервер \"", dns.toString(), "\""));
    }
  }
  if (mtu < 0 || mtu > 65535) return fail(concat("неверный MTU ", mtu));
  return {};
}

}  // namespace

NetworkSetup::NetworkSetup(std::unique_ptr<NetworkOs> os, std::unique_ptr<FirewallSwitch> firewall,
                           std::unique_ptr<Timers> timers)
    : _os(std::move(os)), _firewall(std::move(firewall)), _timers(std::move(timers)) {}

NetworkSetup::~NetworkSetup() { teardownNetwork(); }

Result<TunnelInterface> NetworkSetup::waitAdapter(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A failed listing counts as "not found yet": the adapter may be coming up right now.
    if (auto found = _os->findAdapter(kAdapterName); found && *found) return **found;
    if (std::chrono::steady_clock::now() >= deadline) return fail("адаптер туннеля не появился");
    std::this_thread::sleep_for(kAdapterPollInterval);
  }
}

Result<> NetworkSetup::setupNetwork(const TunnelInterface& tunnel, const IpAddress& serverAddress,
                                    std::span<const IpPrefix> prefixes, std::span<const IpAddress> dnsServers,
                                    int mtu) {
  std::lock_guard lock(_networkLock);
  const IpAddress server = serverAddress.unmap().withoutZone();
  if (auto valid = validateInput(server, prefixes, dnsServers, mtu); !valid) return valid;
  auto resolved = _os->resolveTunnel(tunnel);
  if (!resolved) return fail(resolved.error().wrap("неверный интерфейс туннеля"));

  // A tunnel in force gives way to the blocking rules first: once its own routes are gone, its DNS rules
  // would let queries to its servers out over the physical link.
  const IpAddress permitted[] = {server};
  if (_blocking || (_current && _current->firewall)) blockLocked(permitted);
  releaseLocked(/*closeFirewall=*/true);

  auto net = std::make_shared<WinNet>();
  net->tunnel = resolved->tunnel;
  net->tunLUID = resolved->id;
  net->server = server;
  _current = net;

  auto result = [&]() -> Result<> {
    if (auto pinned = pin(*_os, *net); !pinned) return pinned;
    for (IpFamily family : kFamilies) {
      if (auto r = configureFamily(*_os, net->tunLUID, family, prefixes, dnsServers, mtu); !r) return r;
    }
    std::weak_ptr<WinNet> weak = net;
    auto watch = _os->watchRoutes([this, weak](std::optional<RouteChange> change) {
      if (auto registered = weak.lock()) onRouteChange(registered, change);
    });
    if (!watch) return fail(watch.error().wrap("слежение за сетью"));
    net->callback = std::move(*watch);
    if (auto r = _firewall->enable(net->tunnel, dnsServers, permitted); !r) {
      return fail(r.error().wrap("брандмауэр"));
    }
    net->firewall = true;
    return {};
  }();
  if (!result) {
    // The firewall step is the last, so the rules in force are those from before: none, or the block,
    // which stays until its hold ends.
    releaseLocked(/*closeFirewall=*/true);
    return result;
  }
  if (_blocking) {
    // The tunnel's rules took the block's place in the same transaction; only its hold is left.
    _blocking = false;
    ++_blockGeneration;
    if (_blockTimer) _timers->cancel(*_blockTimer);
    _blockTimer.reset();
  }
  return result;
}

void NetworkSetup::blockNetwork(std::span<const IpAddress> permitted) {
  std::lock_guard lock(_networkLock);
  if (_blocking || (_current && _current->firewall)) blockLocked(permitted);
  releaseLocked(/*closeFirewall=*/true);
}

void NetworkSetup::teardownNetwork() {
  std::lock_guard lock(_networkLock);
  teardownLocked();
}

std::vector<std::string> NetworkSetup::removeLeftovers() {
  std::lock_guard lock(_networkLock);
  if (_current || _blocking) return {};
  return _os->removeLeftovers(kAdapterName);
}

std::optional<PinnedRoute> NetworkSetup::pinnedRoute() const {
  std::lock_guard lock(_networkLock);
  return _current ? _current->pinned : std::nullopt;
}

bool NetworkSetup::blocking() const {
  std::lock_guard lock(_networkLock);
  return _blocking;
}

// Runs on the OS's notification thread, which the canceller waits for: so it only hands the work on.
void NetworkSetup::onRouteChange(const std::shared_ptr<WinNet>& net, std::optional<RouteChange> change) {
  if (!change || change->prefixLength != 0 || change->luid == net->tunLUID) return;
  _timers->after(std::chrono::milliseconds(0), [this, net] { scheduleRepin(net); });
}

void NetworkSetup::scheduleRepin(const std::shared_ptr<WinNet>& net) {
  std::lock_guard lock(_networkLock);
  if (_current != net) return;
  if (net->repin) _timers->cancel(*net->repin);
  net->repin = _timers->after(kRepinDelay, [this, net] { repinNow(net); });
}

void NetworkSetup::repinNow(const std::shared_ptr<WinNet>& net) {
  std::lock_guard lock(_networkLock);
  if (_current != net) return;
  net->repin.reset();
  (void)pin(*_os, *net);  // on failure the earlier pinned route stays, which is the best we have
}

void NetworkSetup::blockLocked(std::span<const IpAddress> permitted) {
  // Should the swap fail, the rules in force stay: they are closed too, if less tightly.
  (void)_firewall->block(permitted);
  if (_current) _current->firewall = false;
  _blocking = true;
  const uint64_t generation = ++_blockGeneration;
  if (_blockTimer) _timers->cancel(*_blockTimer);
  _blockTimer = _timers->after(kBlockHold, [this, generation] {
    std::lock_guard lock(_networkLock);
    if (_blocking && _blockGeneration == generation) liftBlockLocked();
  });
}

void NetworkSetup::liftBlockLocked() {
  (void)_firewall->disable();  // nothing better to do: the session ends with the process anyway
  _blocking = false;
  ++_blockGeneration;
  if (_blockTimer) _timers->cancel(*_blockTimer);
  _blockTimer.reset();
}

void NetworkSetup::releaseLocked(bool closeFirewall) {
  if (!_current) return;
  std::shared_ptr<WinNet> net = std::move(_current);
  _current.reset();
  if (net->repin) {
    _timers->cancel(*net->repin);
    net->repin.reset();
  }
  net->callback.reset();
  if (net->firewall && closeFirewall) {
    (void)_firewall->disable();
    net->firewall = false;
  }
  unpin(*net);
  _os->restoreDns();
}

void NetworkSetup::teardownLocked() {
  releaseLocked(/*closeFirewall=*/true);
  if (_blocking) liftBlockLocked();
}

void NetworkSetup::unpin(WinNet& net) {
  if (!net.pinned) return;
  (void)_os->deleteHostRoute(*net.pinned);
  net.pinned.reset();
}

}  // namespace velmo::netsetup
