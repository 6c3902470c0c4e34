/*
 * Builds the firewall rule set as plain data; nothing here talks to the operating system.
 * buildFilters covers a running tunnel and buildBlockingFilters the time without one. Both pass a
 * single vector through the append helpers, which add filters to its end and leave earlier ones
 * alone. Filters overlap on purpose, and their weights decide the outcome: the catch-all blocks
 * have weight 0 and everything permitted sits above them. A filter covers one family and one
 * direction, so most helpers loop over both families.
 */
#include "service/firewall/rules.hpp"

#include <array>
#include <utility>

#include "common/quote.hpp"

namespace velmo::firewall {
namespace {

// The order here fixes the order of the generated filters: IPv4 before IPv6, and outbound before
// inbound.
constexpr std::array kFamilies{IpFamily::v4, IpFamily::v6};
constexpr std::array kDirections{Direction::outbound, Direction::inbound};

std::string familyLabel(IpFamily family) { return family == IpFamily::v4 ? "IPv4" : "IPv6"; }

// "<name> (IPv4)" or "<name> (IPv6)".
std::string named(std::string_view name, IpFamily family) {
  return std::string(name) + " (" + familyLabel(family) + ")";
}

// Fields such as application, user and loopback carry no operand, so their value stays
// std::monostate.
Condition is(Field field, ConditionValue value = {}) { return Condition{field, std::move(value)}; }

// The parameter types matter in these three helpers: they select the variant alternative, uint8_t
// for a protocol and uint16_t for a port, that the Field list promises to readers of the filter.
Condition protocol(uint8_t number) { return is(Field::protocol, number); }
Condition localPort(uint16_t port) { return is(Field::localPort, port); }
Condition remotePort(uint16_t port) { return is(Field::remotePort, port); }

IpAddress v6(std::array<uint8_t, 16> bytes) { return IpAddress::v6(bytes); }
IpPrefix prefix(IpAddress address, uint8_t length) { return IpPrefix{std::move(address), length}; }

// fe80::/10, built once and shared by the DHCPv6, neighbour discovery and local network rules.
// Bytes not named in the initializer are zero.
const IpPrefix& linkLocal() {
  static const IpPrefix range = prefix(v6({0xfe, 0x80}), 10);
  return range;
}

// Leaves clearActionRight false; a caller that needs the stronger permit sets it on the returned
// filter, as appendServiceFilters does.
Filter filter(std::string displayName, Direction direction, IpFamily family, uint8_t weight, Action action,
              std::vector<Condition> conditions) {
  return Filter{std::move(displayName), direction, family, weight, action, false, std::move(conditions)};
}

// The service must keep its tunnel to the node whatever else is blocked.
void appendServiceFilters(std::vector<Filter>& filters) {
  for (IpFamily family : kFamilies) {
    for (Direction direction : kDirections) {
      // Application and user are different fields, so both must match: another program under the
      // same identity does not qualify, nor does the same executable under another one.
      Filter permit = filter(named(direction == Direction::outbound
                                       ? "Permit unrestricted outbound traffic for WireGuard service"
                                       : "Permit unrestricted inbound traffic for WireGuard service",
                                   family),
                             direction, family, kWeightService, Action::permit,
                             {is(Field::application), is(Field::user)});
      permit.clearActionRight = true;
      filters.push_back(std::move(permit));
    }
  }
}

// Weight 13 lies below the DNS block at 14, so with DNS filters present this permit does not cover
// port 53 on loopback; appendLoopbackDnsFilters does that.
void appendLoopbackFilters(std::vector<Filter>& filters) {
  for (IpFamily family : kFamilies) {
    const std::vector conditions{is(Field::loopback)};
    filters.push_back(filter(named("Permit outbound on loopback", family), Direction::outbound, family,
                             kWeightLoopback, Action::permit, conditions));
    filters.push_back(filter(named("Permit inbound on loopback", family), Direction::inbound, family,
                             kWeightLoopback, Action::permit, conditions));
  }
}

// Weight 12 is below the DNS block at 14, so a lookup sent through the tunnel to a server that is
// not listed is still blocked.
void appendTunnelFilters(std::vector<Filter>& filters, const TunnelInterface& tunnel) {
  for (IpFamily family : kFamilies) {
    const std::vector conditions{is(Field::localInterface, tunnel)};
    filters.push_back(filter("Permit outbound " + familyLabel(family) + " traffic on TUN",
                             Direction::outbound, family, kWeightPermitted, Action::permit, conditions));
    filters.push_back(filter("Permit inbound " + familyLabel(family) + " traffic on TUN", Direction::inbound,
                             family, kWeightPermitted, Action::permit, conditions));
  }
}

void appendDhcpV4Filters(std::vector<Filter>& filters) {
  // A client without a lease broadcasts from port 68 to port 67, hence the fixed destination
  // 255.255.255.255. The reply may come from a server whose address is not known beforehand, so
  // the inbound filter checks only protocol and ports.
  filters.push_back(filter("Permit outbound DHCP request (IPv4)", Direction::outbound, IpFamily::v4,
                           kWeightPermitted, Action::permit,
                           {protocol(kProtocolUdp), localPort(68), remotePort(67),
                            is(Field::remoteAddress, IpAddress::v4({255, 255, 255, 255}))}));
  filters.push_back(filter("Permit inbound DHCP response (IPv4)", Direction::inbound, IpFamily::v4,
                           kWeightPermitted, Action::permit,
                           {protocol(kProtocolUdp), localPort(68), remotePort(67)}));
}

void appendDhcpV6Filters(std::vector<Filter>& filters) {
  const IpAddress dhcpServers = v6({0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2});
  const IpAddress dhcpRelays = v6({0xff, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 3});
  // The two remoteAddress conditions are alternatives: a request to ff02::1:2 or to ff05::1:3
  // matches, provided that the protocol, both ports and the link-local source match too.
  filters.push_back(filter(
      "Permit outbound DHCP request (IPv6)", Direction::outbound, IpFamily::v6, kWeightPermitted,
      Action::permit,
      {protocol(kProtocolUdp), is(Field::remoteAddress, dhcpServers), is(Field::remoteAddress, dhcpRelays),
       remotePort(547), is(Field::localAddress, linkLocal()), localPort(546)}));
  filters.push_back(filter("Permit inbound DHCP response (IPv6)", Direction::inbound, IpFamily::v6,
                           kWeightPermitted, Action::permit,
                           {protocol(kProtocolUdp), is(Field::remoteAddress, linkLocal()), remotePort(547),
                            is(Field::localAddress, linkLocal()), localPort(546)}));
}

// IPv6 cannot resolve neighbours or find routers without these ICMPv6 messages, so blocking them
// would also cut off the IPv6 traffic that other filters permit.
void appendNeighbourDiscoveryFilters(std::vector<Filter>& filters) {
  struct Definition {
    // Kept as uint16_t because that is the type an icmpType condition carries.
    uint16_t type;
    Direction direction;
    std::vector<Condition> extra;
  };
  const IpAddress allRouters = v6({0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});
  const std::vector<Definition> definitions{
      {133, Direction::outbound, {is(Field::remoteAddress, allRouters)}},  // router solicitation
      {134, Direction::inbound, {is(Field::remoteAddress, linkLocal())}},  // router advertisement
      {135, Direction::outbound, {}},                                      // neighbour solicitation
      {135, Direction::inbound, {}},
      {136, Direction::outbound, {}},  // neighbour advertisement
      {136, Direction::inbound, {}},
      {137, Direction::inbound, {is(Field::remoteAddress, linkLocal())}},  // redirect
  };
  for (const Definition& definition : definitions) {
    // Protocol, type and code must all match, and any extra address condition narrows the filter
    // further. The code is spelled uint16_t{0} so that the variant holds the 16-bit alternative.
    std::vector conditions{protocol(kProtocolIcmpv6), is(Field::icmpType, definition.type),
                           is(Field::icmpCode, uint16_t{0})};
    conditions.insert(conditions.end(), definition.extra.begin(), definition.extra.end());
    filters.push_back(filter("Permit NDP type " + std::to_string(definition.type), definition.direction,
                             IpFamily::v6, kWeightPermitted, Action::permit, std::move(conditions)));
  }
}

void appendLocalNetworkFilters(std::vector<Filter>& filters) {
  for (IpFamily family : kFamilies) {
    std::vector<Condition> conditions;
    // The ranges come in a temporary vector that lives until the loop ends, so each one can be
    // moved out.
    for (IpPrefix& range : localNetworkRanges(family)) {
      conditions.push_back(is(Field::remoteAddress, std::move(range)));
    }
    // One condition list serves both directions, because the remote address means the other
    // machine whichever way the packet travels.
    filters.push_back(filter(named("Permit outbound to local network", family), Direction::outbound, family,
                             kWeightPermitted, Action::permit, conditions));
    filters.push_back(filter(named("Permit inbound from local network", family), Direction::inbound, family,
                             kWeightPermitted, Action::permit, conditions));
  }
}

void appendBlockAllFilters(std::vector<Filter>& filters) {
  for (IpFamily family : kFamilies) {
    filters.push_back(filter(named("Block all outbound", family), Direction::outbound, family,
                             kWeightBlockAll, Action::block, {}));
    filters.push_back(filter(named("Block all inbound", family), Direction::inbound, family, kWeightBlockAll,
                             Action::block, {}));
  }
}

// Only outbound filters are added, and a family without an address gets none.
void appendPermittedAddressFilters(std::vector<Filter>& filters, std::span<const IpAddress> addresses) {
  for (IpFamily family : kFamilies) {
    std::vector<Condition> conditions;
    for (const IpAddress& address : addresses) {
      if (address.family() == family) conditions.push_back(is(Field::remoteAddress, address.withoutZone()));
    }
    // A filter without conditions would match all traffic of its family, and at weight 12 such a
    // permit would override the block at weight 0.
    if (conditions.empty()) continue;
    filters.push_back(filter(named("Permit outbound to the node", family), Direction::outbound, family,
                             kWeightPermitted, Action::permit, std::move(conditions)));
  }
}

void appendLoopbackDnsFilters(std::vector<Filter>& filters) {
  // The two protocol conditions are alternatives, while port and loopback must hold as well. At
  // weight 15 these permits are evaluated before the DNS block at 14.
  const std::vector conditions{remotePort(53), protocol(kProtocolUdp), protocol(kProtocolTcp),
                               is(Field::loopback)};
  for (IpFamily family : kFamilies) {
    filters.push_back(filter(named("Allow DNS outbound to a loopback resolver", family), Direction::outbound,
                             family, kWeightDnsAllow, Action::permit, conditions));
    filters.push_back(filter(named("Allow DNS inbound from a loopback resolver", family), Direction::inbound,
                             family, kWeightDnsAllow, Action::permit, conditions));
  }
}

// Rules match plain addresses: a zone cannot be expressed in a filter, and an unspecified address is
// no DNS server at all (connecting to it reaches this machine).
Result<std::vector<IpAddress>> usableDnsServers(std::span<const IpAddress> servers) {
  // One unspecified address fails the whole list instead of being dropped, so the caller never
  // continues with fewer servers than it asked for. An empty list is valid and gives an empty
  // result.
  std::vector<IpAddress> usable;
  for (const IpAddress& server : servers) {
    if (server.isUnspecified()) {
      return fail("invalid DNS server address " + quoteText(server.toString()) + ": unspecified address");
    }
    usable.push_back(server.withoutZone());
  }
  return usable;
}

}  // namespace

std::vector<IpPrefix> localNetworkRanges(IpFamily family) {
  if (family == IpFamily::v4) {
    return {
        prefix(IpAddress::v4({10, 0, 0, 0}), 8),     prefix(IpAddress::v4({172, 16, 0, 0}), 12),
        prefix(IpAddress::v4({192, 168, 0, 0}), 16), prefix(IpAddress::v4({169, 254, 0, 0}), 16),
        prefix(IpAddress::v4({224, 0, 0, 0}), 4),    prefix(IpAddress::v4({255, 255, 255, 255}), 32),
    };
  }
  // A /7 on fc00:: ignores the eighth bit, so addresses starting with fd match as well.
  return {prefix(v6({0xfc}), 7), linkLocal(), prefix(v6({0xff}), 8)};
}

Result<> appendDnsFilters(std::vector<Filter>& filters, std::span<const IpAddress> servers,
                          uint8_t allowWeight, uint8_t blockWeight) {
  // Equal weights are refused too, since they would not put the permit first. The check runs
  // before anything is appended, so a failure leaves the list unchanged.
  if (allowWeight <= blockWeight) {
    return fail("The allow weight must be greater than the deny weight");
  }
  const std::vector blockConditions{remotePort(53), protocol(kProtocolUdp), protocol(kProtocolTcp)};
  for (IpFamily family : kFamilies) {
    filters.push_back(filter(named("Block DNS outbound", family), Direction::outbound, family, blockWeight,
                             Action::block, blockConditions));
    filters.push_back(filter(named("Block DNS inbound", family), Direction::inbound, family, blockWeight,
                             Action::block, blockConditions));
  }
  for (IpFamily family : kFamilies) {
    // Starting from the block conditions keeps port and protocols identical; the servers then
    // narrow the match. Addresses are used as given, so a caller must have removed zones already,
    // as buildFilters does through usableDnsServers.
    std::vector<Condition> allowConditions = blockConditions;
    for (const IpAddress& server : servers) {
      if (server.family() == family) {
        allowConditions.push_back(is(Field::remoteAddress, server));
      }
    }
    if (allowConditions.size() == blockConditions.size()) {
      continue;
    }
    filters.push_back(filter(named("Allow DNS outbound", family), Direction::outbound, family, allowWeight,
                             Action::permit, allowConditions));
    filters.push_back(filter(named("Allow DNS inbound", family), Direction::inbound, family, allowWeight,
                             Action::permit, allowConditions));
  }
  return {};
}

Result<std::vector<Filter>> buildFilters(const RuleOptions& options) {
  // Checked before doNotRestrict is looked at, so a bad server address fails even when no DNS
  // filter would be built.
  auto dnsServers = usableDnsServers(options.dnsServers);
  if (!dnsServers) {
    return fail(std::move(dnsServers.error()));
  }
  std::vector<Filter> filters;
  appendServiceFilters(filters);
  // Only the four service permits remain, with no block filter among them.
  if (options.doNotRestrict) {
    return filters;
  }
  // Without servers there is no DNS block either, and port 53 is treated like any other port. The
  // loopback DNS permits are needed only beside that block, hence the nesting.
  if (!dnsServers->empty()) {
    if (auto added = appendDnsFilters(filters, *dnsServers, kWeightDnsAllow, kWeightDnsBlock); !added) {
      return fail(std::move(added.error()));
    }
    if (options.permitLoopbackDns) appendLoopbackDnsFilters(filters);
  }
  appendLoopbackFilters(filters);
  appendTunnelFilters(filters, options.tunnel);
  appendDhcpV4Filters(filters);
  appendDhcpV6Filters(filters);
  appendNeighbourDiscoveryFilters(filters);
  if (options.permitLocalNetworks) {
    appendLocalNetworkFilters(filters);
  }
  appendPermittedAddressFilters(filters, options.permittedAddresses);
  // Last in the list, but it is weight 0 that makes these filters yield to the permits.
  appendBlockAllFilters(filters);
  return filters;
}

// Returns a plain vector because none of these steps can report an error. Local networks are
// always included here, unlike in buildFilters, where they are optional.
std::vector<Filter> buildBlockingFilters(std::span<const IpAddress> permittedAddresses) {
  std::vector<Filter> filters;
  appendServiceFilters(filters);
  appendLoopbackFilters(filters);
  appendDhcpV4Filters(filters);
  appendDhcpV6Filters(filters);
  appendNeighbourDiscoveryFilters(filters);
  appendLocalNetworkFilters(filters);
  appendPermittedAddressFilters(filters, permittedAddresses);
  appendBlockAllFilters(filters);
  return filters;
}

}  // namespace velmo::firewall
