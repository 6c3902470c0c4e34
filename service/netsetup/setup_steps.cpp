#include "service/netsetup/setup_steps.hpp"

#include <vector>

namespace velmo::netsetup {
namespace {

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
  auto best = bestDefaultRoute(os, net.server.family(), net.tunLUID);
  if (!best) return fail(std::move(best).error());
  const PinnedRoute route{best->luid, IpPrefix::single(net.server), best->nextHop};
  if (net.pinned && *net.pinned != route) {
    (void)os.deleteHostRoute(*net.pinned);  // a route that is gone already is what we want
    net.pinned.reset();
  }
  // Added even when it is the route we remember: the kernel deletes a route whose interface lost its
  // address, and it does not come back with the address. One that exists already counts as done, and
  // teardown removes it.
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

}  // namespace velmo::netsetup
