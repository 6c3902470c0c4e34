// Routes, addresses, link settings and the route watch on rtnetlink. On Linux the interface metric is
// always 0, so a route's cost is its priority.

#include "service/netsetup/network_os_linux.hpp"

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <net/if.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <vector>

#include "service/netsetup/netlink_linux.hpp"
#include "service/netsetup/route_watch_linux.hpp"
#include "service/netsetup/rtnetlink_linux.hpp"
#include "service/netsetup/text.hpp"

namespace velmo::netsetup {
namespace {

// The pinned route's protocol number: it tells our host routes apart from everyone else's, so that a
// run after a crash finds the ones an earlier run left. No routing daemon uses it.
constexpr uint8_t kPinnedRouteProtocol = 86;

// IPv6 turns a route priority of 0 into 1024 (IP6_RT_PRIO_USER), which would lose to physical default
// routes of lower metric; 1 is the lowest priority IPv6 keeps.
uint32_t tunnelRoutePriority(IpFamily family) { return family == IpFamily::v4 ? 0 : 1; }

// Names a route for error texts and the log: prefix, then the gateway, which an on-link route
// leaves out, then the interface index.
std::string describe(const PinnedRoute& route) {
  std::string text = route.prefix.toString();
  if (!route.nextHop.isUnspecified()) text += " via " + route.nextHop.toString();
  return text + concat(" dev ", route.luid.value);
}

Error netlinkError(std::string_view operation, int error) { return Error::fromErrno(operation, error); }

// InterfaceId is 64 bits wide for the sake of Windows; the ids made in this class come from 32-bit
// link indexes, so narrowing loses nothing.
uint32_t linkIndex(InterfaceId id) { return static_cast<uint32_t>(id.value); }

// Keeps no copy of links, addresses or routes: each call asks the kernel again through the one
// request socket, collects the whole answer and only then sends changes. Collecting first matters
// because the answer callbacks run under the socket's lock, where a second request would deadlock.
// The DNS server lists are the only state that changes between calls, and they have a lock of
// their own.
class LinuxNetworkOs final : public NetworkOs {
 public:
  LinuxNetworkOs(std::unique_ptr<NetlinkSocket> socket, std::unique_ptr<DnsConfigurator> dns)
      : _netlink(std::move(socket)), _dns(std::move(dns)) {}

  // Matches the alias, not the device name, and takes the first hit in the kernel's order. A
  // missing adapter is a success holding an empty optional, so a caller that waits for it can tell
  // "not yet" from a failed dump.
  Result<std::optional<TunnelInterface>> findAdapter(std::string_view name) override {
    auto links = dumpLinks();
    if (!links) return fail(std::move(links).error());
    for (const LinkInfo& link : *links) {
      if (link.alias == name) return TunnelInterface{.name = link.name, .index = link.index};
    }
    return std::optional<TunnelInterface>{};
  }

  // Accepts an index, a name or both. The index decides when it is given, and a name given with it
  // must then agree: index 7 with name "tun0" fails if link 7 is called "tun1". Index 0 means "not
  // given", as Linux numbers its links from 1.
  Result<ResolvedTunnel> resolveTunnel(const TunnelInterface& tunnel) override {
    if (tunnel.index == 0 && tunnel.name.empty()) return fail("интерфейс не указан");
    // IFNAMSIZ is 16 and counts the terminating zero, so 15 characters pass and 16 are refused
    // before they get into a request.
    if (tunnel.name.size() >= IFNAMSIZ)
      return fail(concat("имя интерфейса \"", tunnel.name, "\" слишком длинное"));
    auto link = tunnel.index != 0 ? linkByIndex(tunnel.index) : linkByName(tunnel.name);
    if (!link) return fail(std::move(link).error());
    if (!tunnel.name.empty() && link->name != tunnel.name) {
      return fail(
          concat("интерфейс ", tunnel.index, " называется \"", link->name, "\", а не \"", tunnel.name, "\""));
    }
    // Traffic routed to a loopback link never leaves the machine, so such a link cannot carry the
    // tunnel.
    if (link->flags & IFF_LOOPBACK) return fail(concat("интерфейс \"", link->name, "\" - петлевой"));
    return ResolvedTunnel{TunnelInterface{.name = link->name, .index = link->index},
                          InterfaceId{link->index}};
  }

  Result<std::vector<RouteRow>> routeTable(IpFamily family) override {
    auto links = dumpLinks();
    if (!links) return fail(std::move(links).error());
    // A route message names its link by index only, so the loopback links are gathered beforehand
    // from the link flags.
    std::set<uint32_t> loopbacks;
    for (const LinkInfo& link : *links) {
      if (link.flags & IFF_LOOPBACK) loopbacks.insert(link.index);
    }
    auto routes = dumpRoutes(family);
    if (!routes) return fail(std::move(routes).error());
    std::vector<RouteRow> rows;
    for (const RouteInfo& route : *routes) {
      RouteRow row;
      row.luid = InterfaceId{route.outputInterface};
      row.prefixLength = route.dstLength;
      // No gateway means an on-link route, shown as the unspecified address of the route's own
      // family. addHostRoute and describe recognise on-link routes by that value.
      row.nextHop = route.gateway.value_or(family == IpFamily::v4 ? IpAddress() : IpAddress::v6({}));
      // Unreachable, prohibit and blackhole routes sit on the loopback device or on none.
      row.loopback = route.type != RTN_UNICAST || route.outputInterface == 0 ||
                     loopbacks.contains(route.outputInterface);
      // Always set here, unlike on a system where the interface metric may be unreadable: a route
      // of priority 100 simply gets cost 100.
      row.cost = route.priority;
      rows.push_back(row);
    }
    return rows;
  }

  // Tries to create the route, and only if one is already there replaces it. The result tells the
  // caller which of the two happened.
  Result<RouteAdded> addHostRoute(const PinnedRoute& route) override {
    // NLM_F_EXCL makes the kernel answer EEXIST instead of touching a route that is already there.
    int error = putHostRoute(route, NLM_F_CREATE | NLM_F_EXCL);
    if (error == EEXIST) {
      // The kernel keys a route by destination and metric only, so the route that is there may lead
      // through another gateway or link (a stale pin, say); it is made to go where the tunnel needs.
      if (error = putHostRoute(route, NLM_F_REPLACE); error == 0) return RouteAdded::alreadyExisted;
    }
    // The replace stores its result in the same variable, so this reports the replace's error if
    // there was one and the create's otherwise.
    if (error != 0) return fail(netlinkError(concat("add route ", describe(route)), error));
    return RouteAdded::added;
  }

  Result<> deleteHostRoute(const PinnedRoute& route) override {
    NetlinkMessage message(RTM_DELROUTE, 0);
    // RT_SCOPE_NOWHERE acts as a wildcard in a delete, and fillHostRoute leaves the protocol
    // unspecified with it. The route is therefore found by destination, device, gateway and type,
    // whatever scope it was added with.
    fillHostRoute(message, route, RT_SCOPE_NOWHERE);
    int error = _netlink->transact(message);
    // ESRCH means the route is already gone, for instance because its link went away, which is the
    // state asked for.
    if (error != 0 && error != ESRCH)
      return fail(netlinkError(concat("delete route ", describe(route)), error));
    return {};
  }

  // The link is looked up for IPv4 too, so a vanished interface is an error and not a missing
  // family.
  Result<bool> hasFamily(InterfaceId tunnel, IpFamily family) override {
    auto link = linkByIndex(linkIndex(tunnel));
    if (!link) return fail(std::move(link).error());
    if (family == IpFamily::v4) return true;
    // A link that reports no IPv6 setting at all counts as having no IPv6 stack: no value gives
    // false, disabled gives false, and only an explicit "not disabled" gives true.
    return link->ipv6Disabled.has_value() && !*link->ipv6Disabled;
  }

  // Removes the addresses that are not wanted, then puts all wanted ones. Addresses that already
  // match are never deleted, so they stay usable throughout. An empty list strips the interface of
  // the family's addresses.
  Result<> setAddresses(InterfaceId tunnel, IpFamily family, std::span<const IpPrefix> prefixes) override {
    // The kernel takes no route through a link that is down, and bringing a link up adds an IPv6
    // link-local address: so the link goes up first, before its addresses are made exact.
    if (auto up = setLink(tunnel, 0); !up) return up;
    std::vector<AddressInfo> existing;
    NetlinkMessage dump(RTM_GETADDR, NLM_F_DUMP);
    dump.payload<ifaddrmsg>().ifa_family = static_cast<uint8_t>(socketFamily(family));
    if (int error = _netlink->transact(dump,
                                       [&](const nlmsghdr& m) {
                                         // The request names a family but no link, so the answer
                                         // covers the addresses of other interfaces as well.
                                         if (auto address = parseAddress(m);
                                             address && address->index == linkIndex(tunnel)) {
                                           existing.push_back(*address);
                                         }
                                       });
        error != 0) {
      return fail(netlinkError("list addresses", error));
    }
    auto wanted = [&](const AddressInfo& address) {
      return std::ranges::any_of(prefixes, [&](const IpPrefix& prefix) {
        // The prefix length counts as well: an address present as /24 but wanted as /32 is deleted
        // here and added again below. The zone is dropped because address attributes hold bare
        // address bytes.
        return address.own() == prefix.address.withoutZone() && address.prefixLength == prefix.length;
      });
    };
    for (const AddressInfo& address : existing) {
      if (wanted(address)) continue;
      NetlinkMessage remove(RTM_DELADDR, 0);
      fillAddressHeader(remove, family, address.prefixLength, tunnel);
      // Both attributes go back as the dump reported them, so the kernel matches this very
      // address, also where local and peer address differ.
      if (address.local) remove.putAddress(IFA_LOCAL, *address.local);
      if (address.address) remove.putAddress(IFA_ADDRESS, *address.address);
      // An address from the list may be gone by its turn: deleting a primary IPv4 address can take
      // the secondary ones of its subnet with it.
      if (int error = _netlink->transact(remove); error != 0 && error != EADDRNOTAVAIL) {
        return fail(netlinkError(
            concat("delete address ", address.own()->toString(), "/", address.prefixLength), error));
      }
    }
    for (const IpPrefix& prefix : prefixes) {
      // No prefix route: the tunnel's one default route covers the tunnel's subnet as well.
      NetlinkMessage add(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE);
      fillAddressHeader(add, family, prefix.length, tunnel);
      const IpAddress address = prefix.address.withoutZone();
      // IFA_ADDRESS would name the peer on a point-to-point link; giving it the local address
      // means there is no separate peer.
      add.putAddress(IFA_LOCAL, address);
      add.putAddress(IFA_ADDRESS, address);
      // Sent as an attribute because the header's flag field has 8 bits and IFA_F_NOPREFIXROUTE is
      // 0x200.
      add.putU32(IFA_FLAGS, IFA_F_NODAD | IFA_F_NOPREFIXROUTE);
      if (int error = _netlink->transact(add); error != 0 && error != EEXIST) {
        return fail(netlinkError(concat("add address ", prefix.toString()), error));
      }
    }
    return {};
  }

  // Clears the tunnel's routes of this family from the main table, then adds the default route.
  // The link must be up by now, which setAddresses and setInterfaceParameters both see to.
  Result<> setDefaultRoute(InterfaceId tunnel, IpFamily family) override {
    auto routes = dumpRoutes(family);
    if (!routes) return fail(std::move(routes).error());
    for (const RouteInfo& route : *routes) {
      if (route.outputInterface != linkIndex(tunnel)) continue;
      NetlinkMessage remove(RTM_DELROUTE, 0);
      auto& header = remove.payload<rtmsg>();
      // The delete repeats the dumped route's type, TOS, priority, destination and gateway, so
      // that it hits this route and not a similar one. The protocol stays 0, which matches any.
      header.rtm_family = static_cast<uint8_t>(route.family);
      header.rtm_dst_len = route.dstLength;
      header.rtm_tos = route.tos;
      header.rtm_table = RT_TABLE_MAIN;
      header.rtm_scope = RT_SCOPE_NOWHERE;
      header.rtm_type = route.type;
      // The default route comes without a destination attribute; its prefix length of 0 is enough
      // to identify it.
      if (route.destination) remove.putAddress(RTA_DST, *route.destination);
      if (route.gateway) remove.putAddress(RTA_GATEWAY, *route.gateway);
      remove.putU32(RTA_OIF, route.outputInterface);
      remove.putU32(RTA_PRIORITY, route.priority);
      if (int error = _netlink->transact(remove); error != 0 && error != ESRCH) {
        return fail(netlinkError(
            concat("delete route ", route.destination ? route.destination->toString() : "default", "/",
                   route.dstLength, " dev ", route.outputInterface),
            error));
      }
    }
    // Without NLM_F_EXCL the kernel puts the route in front of an equal-metric one, so it wins lookups.
    NetlinkMessage add(RTM_NEWROUTE, NLM_F_CREATE);
    auto& header = add.payload<rtmsg>();
    header.rtm_family = static_cast<uint8_t>(socketFamily(family));
    header.rtm_dst_len = 0;
    header.rtm_table = RT_TABLE_MAIN;
    header.rtm_protocol = RTPROT_STATIC;
    // Link scope, because the route has no gateway: packets go straight into the tunnel device.
    header.rtm_scope = RT_SCOPE_LINK;
    header.rtm_type = RTN_UNICAST;
    add.putU32(RTA_OIF, linkIndex(tunnel));
    // With IPv4 the tunnel's 0 beats a physical default route of metric 100. The pinned route to
    // the node still wins over both, since a /32 is more specific than a /0 whatever the metrics
    // are.
    add.putU32(RTA_PRIORITY, tunnelRoutePriority(family));
    if (int error = _netlink->transact(add); error != 0 && error != EEXIST) {
      return fail(netlinkError(concat("add default route dev ", linkIndex(tunnel)), error));
    }
    return {};
  }

  // IPv4 needs only the link up and the MTU. IPv6 also needs two per-interface settings, and their
  // paths contain the link's name, so the name is fetched by index first.
  Result<> setInterfaceParameters(InterfaceId tunnel, IpFamily family, int mtu) override {
    if (auto r = setLink(tunnel, mtu); !r) return r;
    if (family == IpFamily::v4) return {};
    auto link = linkByIndex(linkIndex(tunnel));
    if (!link) return fail(std::move(link).error());
    // No router advertisements and no duplicate address detection on the tunnel: its addresses are
    // assigned by the node and must be usable at once.
    for (const char* setting : {"accept_ra", "dad_transmits"}) {
      if (auto r = writeIpv6Setting(link->name, setting, "0"); !r) return r;
    }
    return {};
  }

  // Replaces one family's servers and keeps the other's. With one IPv4 server set, a call with two
  // IPv6 servers writes three; an empty IPv4 list after that leaves the two.
  Result<> setDnsServers(InterfaceId tunnel, IpFamily family, std::span<const IpAddress> servers) override {
    // Held through apply as well, so that of two concurrent calls the one that changed the lists
    // last also writes last.
    std::lock_guard lock(_dnsMutex);
    (family == IpFamily::v4 ? _dnsV4 : _dnsV6).assign(servers.begin(), servers.end());
    // Linux keeps one list per link, so each family's call writes both families' servers.
    std::vector<IpAddress> all = _dnsV4;
    all.insert(all.end(), _dnsV6.begin(), _dnsV6.end());
    return _dns->apply(linkIndex(tunnel), all);
  }

  void restoreDns() override {
    std::lock_guard lock(_dnsMutex);
    // Without this the first family configured by the next setup would be written together with
    // the old servers of the other family.
    _dnsV4.clear();
    _dnsV6.clear();
    _dns->restore();
  }

  // Works through DNS, adapter and pinned routes, and goes on when one of them fails, so a failed
  // dump costs only its own part. It deletes whatever link carries the adapter's alias, so it has
  // to run before this run's own tunnel exists.
  std::vector<std::string> removeLeftovers(std::string_view adapterName) override {
    std::vector<std::string> lines;
    auto add = [&](std::vector<std::string> more) {
      for (std::string& line : more) lines.push_back(std::move(line));
    };
    std::optional<LinkInfo> adapter;
    if (auto links = dumpLinks()) {
      for (const LinkInfo& link : *links) {
        if (link.alias == adapterName) adapter = link;
      }
    }
    {
      std::lock_guard lock(_dnsMutex);
      // Done while the adapter still exists, so that its index still names a link. It also runs
      // without an adapter, passing 0, since a replaced resolver file outlives the device.
      add(_dns->removeLeftovers(adapter ? adapter->index : 0));
    }
    if (adapter) {
      // A TUN device goes with the process that opened it; one that stayed is held by nobody of ours.
      NetlinkMessage remove(RTM_DELLINK, 0);
      auto& info = remove.payload<ifinfomsg>();
      info.ifi_family = AF_UNSPEC;
      info.ifi_index = static_cast<int>(adapter->index);
      if (_netlink->transact(remove) == 0) {
        lines.push_back(concat("удалён адаптер туннеля ", adapter->name, ", оставшийся от прошлого запуска"));
      }
    }
    // Pinned routes lead through the physical interface, so deleting the tunnel adapter does not
    // remove them.
    for (IpFamily family : {IpFamily::v4, IpFamily::v6}) {
      auto routes = dumpRoutes(family);
      if (!routes) continue;
      for (const RouteInfo& route : *routes) {
        // The protocol number marks the routes putHostRoute made. A route without a destination is
        // a default route and is never taken for a pin.
        if (route.protocol != kPinnedRouteProtocol || !route.destination) continue;
        const PinnedRoute pinned{
            InterfaceId{route.outputInterface}, IpPrefix{*route.destination, route.dstLength},
            route.gateway.value_or(family == IpFamily::v4 ? IpAddress() : IpAddress::v6({}))};
        if (deleteHostRoute(pinned)) {
          lines.push_back(
              concat("удалён маршрут к серверу ", describe(pinned), ", оставшийся от прошлого запуска"));
        }
      }
    }
    return lines;
  }

  Result<std::unique_ptr<RouteWatch>> watchRoutes(RouteChangeHandler handler) override {
    return startRouteWatch(std::move(handler));
  }

 private:
  // Brings the link up and, when mtu > 0, sets its MTU.
  Result<> setLink(InterfaceId tunnel, int mtu) {
    NetlinkMessage message(RTM_NEWLINK, 0);
    auto& info = message.payload<ifinfomsg>();
    info.ifi_family = AF_UNSPEC;
    info.ifi_index = static_cast<int>(linkIndex(tunnel));
    info.ifi_flags = IFF_UP;
    // Only the flags named in ifi_change are altered; the link's other flags stay as they are.
    info.ifi_change = IFF_UP;
    if (mtu > 0) message.putU32(IFLA_MTU, static_cast<uint32_t>(mtu));
    if (int error = _netlink->transact(message); error != 0) {
      return fail(netlinkError(concat("set link ", linkIndex(tunnel), " up, mtu ", mtu), error));
    }
    return {};
  }

  // Returns the bare errno instead of a Result, because addHostRoute has to tell EEXIST from other
  // failures.
  int putHostRoute(const PinnedRoute& route, uint16_t flags) {
    NetlinkMessage message(RTM_NEWROUTE, flags);
    fillHostRoute(message, route, RT_SCOPE_UNIVERSE);
    // The metric need not compete with default routes, as a host route wins by its longer prefix.
    message.putU32(RTA_PRIORITY, 0);
    return _netlink->transact(message);
  }

  // Serves adding and deleting, told apart by the scope. An add through a gateway keeps
  // RT_SCOPE_UNIVERSE, an on-link add is narrowed to RT_SCOPE_LINK, and a delete keeps
  // RT_SCOPE_NOWHERE.
  void fillHostRoute(NetlinkMessage& message, const PinnedRoute& route, uint8_t scope) {
    auto& header = message.payload<rtmsg>();
    const bool onLink = route.nextHop.isUnspecified();
    header.rtm_family = static_cast<uint8_t>(socketFamily(route.prefix.address.family()));
    header.rtm_dst_len = route.prefix.length;
    header.rtm_table = RT_TABLE_MAIN;
    header.rtm_protocol = scope == RT_SCOPE_NOWHERE ? RTPROT_UNSPEC : kPinnedRouteProtocol;
    header.rtm_scope = scope;
    if (scope != RT_SCOPE_NOWHERE && onLink) header.rtm_scope = RT_SCOPE_LINK;
    header.rtm_type = RTN_UNICAST;
    message.putAddress(RTA_DST, route.prefix.address);
    message.putU32(RTA_OIF, linkIndex(route.luid));
    if (!onLink) message.putAddress(RTA_GATEWAY, route.nextHop);
  }

  // Must be called before any attribute is put, because the payload has to follow the netlink
  // header directly.
  void fillAddressHeader(NetlinkMessage& message, IpFamily family, uint8_t prefixLength, InterfaceId tunnel) {
    auto& header = message.payload<ifaddrmsg>();
    header.ifa_family = static_cast<uint8_t>(socketFamily(family));
    header.ifa_prefixlen = prefixLength;
    header.ifa_scope = RT_SCOPE_UNIVERSE;
    header.ifa_index = linkIndex(tunnel);
  }

  Result<> writeIpv6Setting(const std::string& link, const char* setting, const char* value) {
    const std::string path = concat("/proc/sys/net/ipv6/conf/", link, "/", setting);
    std::ofstream file(path);
    if (file) file << value;
    // The value sits in the stream's buffer until the close, so a refusal by the kernel shows only
    // after it. If the open failed, both steps are skipped and the same check below reports it.
    if (file) file.close();
    if (!file) return fail(Error::fromErrno(concat("write ", path), errno));
    return {};
  }

  Result<std::vector<LinkInfo>> dumpLinks() {
    std::vector<LinkInfo> links;
    NetlinkMessage message(RTM_GETLINK, NLM_F_DUMP);
    message.payload<ifinfomsg>().ifi_family = AF_UNSPEC;
    int error = _netlink->transact(message, [&](const nlmsghdr& m) {
      // Messages that do not parse as a link are skipped, not treated as an error.
      if (auto link = parseLink(m)) links.push_back(std::move(*link));
    });
    if (error != 0) return fail(netlinkError("list interfaces", error));
    return links;
  }

  Result<LinkInfo> queryLink(NetlinkMessage& message, std::string_view what) {
    std::optional<LinkInfo> found;
    int error = _netlink->transact(message, [&](const nlmsghdr& m) {
      if (auto link = parseLink(m)) found = std::move(*link);
    });
    // A request that succeeds without delivering a readable link is reported as ENODEV, so the
    // caller gets either a link or an error.
    if (error != 0 || !found) return fail(netlinkError(concat("interface ", what), error ? error : ENODEV));
    return *found;
  }

  Result<LinkInfo> linkByIndex(uint32_t index) {
    NetlinkMessage message(RTM_GETLINK, 0);
    auto& info = message.payload<ifinfomsg>();
    info.ifi_family = AF_UNSPEC;
    info.ifi_index = static_cast<int>(index);
    return queryLink(message, std::to_string(index));
  }

  Result<LinkInfo> linkByName(const std::string& name) {
    NetlinkMessage message(RTM_GETLINK, 0);
    message.payload<ifinfomsg>().ifi_family = AF_UNSPEC;
    // The index in the payload stays 0, which makes the kernel look the link up by this name.
    message.putString(IFLA_IFNAME, name);
    return queryLink(message, concat("\"", name, "\""));
  }

  // The main table's routes of the family, in the kernel's order.
  Result<std::vector<RouteInfo>> dumpRoutes(IpFamily family) {
    std::vector<RouteInfo> routes;
    NetlinkMessage message(RTM_GETROUTE, NLM_F_DUMP);
    message.payload<rtmsg>().rtm_family = static_cast<uint8_t>(socketFamily(family));
    int error = _netlink->transact(message, [&](const nlmsghdr& m) {
      // The dump also returns other tables, among them the local table with the entries for the
      // machine's own addresses. Letting those through would make setDefaultRoute try to delete
      // them.
      if (auto route = parseRoute(m); route && route->table == RT_TABLE_MAIN)
        routes.push_back(std::move(*route));
    });
    if (error != 0) return fail(netlinkError("list routes", error));
    return routes;
  }

  std::unique_ptr<NetlinkSocket> _netlink;
  std::unique_ptr<DnsConfigurator> _dns;
  // Guards both server lists and every call into _dns.
  std::mutex _dnsMutex;
  std::vector<IpAddress> _dnsV4;
  std::vector<IpAddress> _dnsV6;
};

}  // namespace

// The configurator is handed over only once the socket is open; on failure it is destroyed with
// the parameter.
Result<std::unique_ptr<NetworkOs>> makeLinuxNetworkOs(std::unique_ptr<DnsConfigurator> dns) {
  auto socket = NetlinkSocket::open();
  if (!socket) return fail(std::move(socket).error());
  return std::unique_ptr<NetworkOs>(std::make_unique<LinuxNetworkOs>(std::move(*socket), std::move(dns)));
}

namespace {

// Opening a netlink socket can only fail when the process is out of descriptors or memory; the setup
// then reports that on first use rather than the service failing to start.
class UnavailableNetworkOs final : public NetworkOs {
 public:
  explicit UnavailableNetworkOs(Error error) : _error(std::move(error)) {}
  Result<std::optional<TunnelInterface>> findAdapter(std::string_view) override { return fail(_error); }
  Result<ResolvedTunnel> resolveTunnel(const TunnelInterface&) override { return fail(_error); }
  Result<std::vector<RouteRow>> routeTable(IpFamily) override { return fail(_error); }
  Result<RouteAdded> addHostRoute(const PinnedRoute&) override { return fail(_error); }
  Result<> deleteHostRoute(const PinnedRoute&) override { return fail(_error); }
  Result<bool> hasFamily(InterfaceId, IpFamily) override { return fail(_error); }
  Result<> setAddresses(InterfaceId, IpFamily, std::span<const IpPrefix>) override { return fail(_error); }
  Result<> setDefaultRoute(InterfaceId, IpFamily) override { return fail(_error); }
  Result<> setInterfaceParameters(InterfaceId, IpFamily, int) override { return fail(_error); }
  Result<> setDnsServers(InterfaceId, IpFamily, std::span<const IpAddress>) override { return fail(_error); }
  // This and removeLeftovers have no way to return the stored error, so they do nothing.
  void restoreDns() override {}
  std::vector<std::string> removeLeftovers(std::string_view) override { return {}; }
  Result<std::unique_ptr<RouteWatch>> watchRoutes(RouteChangeHandler) override { return fail(_error); }

 private:
  Error _error;
};

}  // namespace

// Does not return null: if the socket cannot be opened, the caller gets an object whose Result
// methods all fail with that error.
std::unique_ptr<NetworkOs> makeSystemNetworkOs() {
  auto os = makeLinuxNetworkOs(makeSystemDns());
  if (!os) return std::make_unique<UnavailableNetworkOs>(std::move(os).error());
  return std::move(*os);
}

}  // namespace velmo::netsetup
