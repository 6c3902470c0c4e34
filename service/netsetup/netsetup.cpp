#include "service/netsetup/netsetup.hpp"

#include <algorithm>
#include <thread>
#include <vector>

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

template <typename T, typename FamilyOf>
std::vector<T> ofFamily(std::span<const T> items, IpFamily family, FamilyOf familyOf) {
  std::vector<T> selected;
  for (const T& item : items) {
    if (familyOf(item) == family) selected.push_back(item);
  }
  return selected;
}

}  // namespace

Result<DefaultRoute> bestDefaultRoute(NetworkOs& os, IpFamily family, InterfaceId exclude) {
  auto table = os.routeTable(family);
  if (!table) return fail(table.error().wrap("таблица маршрутов"));
  std::optional<DefaultRoute> best;
  for (const RouteRow& row : *table) {
    if (row.prefixLength != 0 || row.luid == exclude || row.loopback || !row.cost) continue;
    if (!best || *row.cost < best->cost) best = DefaultRoute{row.luid, row.nextHop, *row.cost};
  }
  if (!best) return fail("нет подключения к интернету", ErrorKind::noInternet);
  return *best;
}

Result<> pin(NetworkOs& os, WinNet& net) {
  const IpFamily family = net.server.family();
  auto best = bestDefaultRoute(os, family, net.tunLUID);
  if (!best) return fail(std::move(best).error());
  if (net.pinned && net.pinned->luid == best->luid && net.pinned->nextHop == best->nextHop) return {};

  if (net.pinned) {
    (void)os.deleteHostRoute(*net.pinned);  // a route that is gone already is what we want
    net.pinned.reset();
  }
  PinnedRoute route{best->luid, IpPrefix::single(net.server), best->nextHop};
  // A route that already exists is adopted: it is the one we need, and teardown removes it.
  auto added = os.addHostRoute(route);
  if (!added) return fail(added.error().wrap("маршрут к серверу"));
  net.pinned = route;
  return {};
}

Result<> configureFamily(NetworkOs& os, InterfaceId tunnel, IpFamily family,
                         std::span<const IpPrefix> prefixes, std::span<const IpAddress> dnsServers, int mtu) {
  auto familyPrefixes = ofFamily(prefixes, family, [](const IpPrefix& p) { return p.address.family(); });
  auto familyDns = ofFamily(dnsServers, family, [](const IpAddress& a) { return a.family(); });

  auto present = os.hasFamily(tunnel, family);
  if (!present) return fail(present.error().wrap("интерфейс туннеля"));
  if (!*present) return {};

  if (!familyPrefixes.empty()) {
    if (auto r = os.setAddresses(tunnel, family, familyPrefixes); !r) {
      return fail(r.error().wrap("адреса туннеля"));
    }
    if (auto r = os.setDefaultRoute(tunnel, family); !r) return fail(r.error().wrap("маршруты туннеля"));
  }
  if (auto r = os.setInterfaceParameters(tunnel, family, mtu); !r) {
    return fail(r.error().wrap("метрика и MTU туннеля"));
  }
  if (auto r = os.setDnsServers(tunnel, family, familyDns); !r) return fail(r.error().wrap("DNS туннеля"));
  return {};
}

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

  teardownLocked();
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
    if (auto r = _firewall->enable(net->tunnel, dnsServers); !r) return fail(r.error().wrap("брандмауэр"));
    net->firewall = true;
    return {};
  }();
  if (!result) teardownLocked();
  return result;
}

void NetworkSetup::teardownNetwork() {
  std::lock_guard lock(_networkLock);
  teardownLocked();
}

std::optional<PinnedRoute> NetworkSetup::pinnedRoute() const {
  std::lock_guard lock(_networkLock);
  return _current ? _current->pinned : std::nullopt;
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

void NetworkSetup::teardownLocked() {
  if (!_current) return;
  std::shared_ptr<WinNet> net = std::move(_current);
  _current.reset();
  if (net->repin) {
    _timers->cancel(*net->repin);
    net->repin.reset();
  }
  net->callback.reset();
  if (net->firewall) {
    (void)_firewall->disable();  // nothing better to do: the session ends with the process anyway
    net->firewall = false;
  }
  unpin(*net);
  _os->restoreDns();
}

void NetworkSetup::unpin(WinNet& net) {
  if (!net.pinned) return;
  (void)_os->deleteHostRoute(*net.pinned);
  net.pinned.reset();
}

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

void teardownNetwork() { systemSetup().teardownNetwork(); }

}  // namespace velmo::netsetup
