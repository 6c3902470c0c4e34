// Pins the kill switch's filter list: names, layers, weights, actions, flags and conditions, in the order
// both back ends add them.

#include "service/firewall/rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::firewall {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Text with a zone, such as fe80::53%eth0, is accepted too.
IpAddress ip(std::string_view text) { return IpAddress::parse(text).value(); }

// Gives one condition as text. Fields without a printable value, such as application, user and
// loopback, appear as the bare name.
std::string describe(const Condition& condition) {
  // Indexed by the numeric value of Field, so the names must stand in the enum's order. A new
  // enumerator needs its name at the same position, or later fields are mislabelled and the last
  // one reads past the end.
  static const char* const kFields[] = {"application",   "user",     "protocol",      "localPort",
                                        "remotePort",    "icmpType", "icmpCode",      "localAddress",
                                        "remoteAddress", "loopback", "localInterface"};
  std::string text = kFields[static_cast<int>(condition.field)];
  const ConditionValue& value = condition.value;
  // The variant holds one alternative at a time, so at most one of these branches adds text.
  // to_string prints the 8-bit value as a number, protocol=17, and not as a character.
  if (auto* n8 = std::get_if<uint8_t>(&value)) text += "=" + std::to_string(*n8);
  if (auto* n16 = std::get_if<uint16_t>(&value)) text += "=" + std::to_string(*n16);
  if (auto* address = std::get_if<IpAddress>(&value)) text += "=" + address->toString();
  if (auto* range = std::get_if<IpPrefix>(&value)) text += " in " + range->toString();
  if (auto* tunnel = std::get_if<TunnelInterface>(&value)) {
    // Name, index and LUID are all printed, so a filter that loses one of the tunnel's identifiers
    // fails the comparison.
    text += "=" + tunnel->name + "#" + std::to_string(tunnel->index) + "/" + std::to_string(tunnel->luid);
  }
  return text;
}

// Puts a whole filter on one line: name, layer and family, weight, action, optional flag,
// conditions. Conditions keep their order in the filter, so reordering them in buildFilters fails
// these tests even where the meaning is unchanged.
std::string describe(const Filter& filter) {
  std::string text = filter.displayName + " | ";
  text += filter.direction == Direction::outbound ? "connect" : "recv-accept";
  text += filter.family == IpFamily::v4 ? " v4 | " : " v6 | ";
  text += std::to_string(filter.weight) + " | " + (filter.action == Action::permit ? "permit" : "block");
  // Printed only when set, so an expected line without it also asserts that the flag is off.
  if (filter.clearActionRight) text += " | clear-action-right";
  text += " |";
  for (const Condition& condition : filter.conditions) text += " " + describe(condition) + ";";
  return text;
}

// Keeps the list's order, which the tests compare along with the content.
std::vector<std::string> describe(const std::vector<Filter>& filters) {
  std::vector<std::string> lines;
  for (const Filter& filter : filters) lines.push_back(describe(filter));
  return lines;
}

// The LUID prints in decimal: 0x1234 is 4096 + 512 + 48 + 4 = 4660, the number seen in the
// expected tunnel lines.
const TunnelInterface kTunnel{.name = "velmo0", .index = 7, .luid = 0x1234};

// This and the two DNS suffixes begin after the family, so one string serves both families and
// both directions.
const std::string kService = " | 15 | permit | clear-action-right | application; user;";
const std::string kDnsBlock = " | 14 | block | remotePort=53; protocol=17; protocol=6;";
// One above the block's weight, so lookups to the configured servers win over the general block on
// port 53. The tests append the server addresses, which differ by family.
const std::string kDnsAllow = " | 15 | permit | remotePort=53; protocol=17; protocol=6;";
// Begins with the family, unlike the suffixes above, because the ranges themselves depend on it.
// Several remoteAddress conditions in one filter are alternatives: matching one range is enough.
const std::string kLan4 =
    " v4 | 12 | permit | remoteAddress in 10.0.0.0/8; remoteAddress in 172.16.0.0/12; remoteAddress in "
    "192.168.0.0/16; remoteAddress in 169.254.0.0/16; remoteAddress in 224.0.0.0/4; remoteAddress in "
    "255.255.255.255/32;";
const std::string kLan6 =
    " v6 | 12 | permit | remoteAddress in fc00::/7; remoteAddress in fe80::/10; remoteAddress in ff00::/8;";

// These four lead every list the tests expect, including the one with restrictions turned off.
std::vector<std::string> serviceFilters() {
  return {
      "Permit unrestricted outbound traffic for WireGuard service (IPv4) | connect v4" + kService,
      "Permit unrestricted inbound traffic for WireGuard service (IPv4) | recv-accept v4" + kService,
      "Permit unrestricted outbound traffic for WireGuard service (IPv6) | connect v6" + kService,
      "Permit unrestricted inbound traffic for WireGuard service (IPv6) | recv-accept v6" + kService,
  };
}

// No address condition here: port 53 is blocked towards any remote address, over UDP (17) and TCP
// (6).
std::vector<std::string> dnsBlockFilters() {
  return {
      "Block DNS outbound (IPv4) | connect v4" + kDnsBlock,
      "Block DNS inbound (IPv4) | recv-accept v4" + kDnsBlock,
      "Block DNS outbound (IPv6) | connect v6" + kDnsBlock,
      "Block DNS inbound (IPv6) | recv-accept v6" + kDnsBlock,
  };
}

// Filters 13 to 31.
std::vector<std::string> loopbackToNeighbourDiscovery() {
  // Shared by the four TUN filters, which stand at positions 4 to 7 of this list. The
  // blocking-filter test erases exactly those positions, so adding or moving entries before them
  // means changing that range as well.
  const std::string tunnel = " | 12 | permit | localInterface=velmo0#7/4660;";
  return {
      "Permit outbound on loopback (IPv4) | connect v4 | 13 | permit | loopback;",
      "Permit inbound on loopback (IPv4) | recv-accept v4 | 13 | permit | loopback;",
      "Permit outbound on loopback (IPv6) | connect v6 | 13 | permit | loopback;",
      "Permit inbound on loopback (IPv6) | recv-accept v6 | 13 | permit | loopback;",
      "Permit outbound IPv4 traffic on TUN | connect v4" + tunnel,
      "Permit inbound IPv4 traffic on TUN | recv-accept v4" + tunnel,
      "Permit outbound IPv6 traffic on TUN | connect v6" + tunnel,
      "Permit inbound IPv6 traffic on TUN | recv-accept v6" + tunnel,
      "Permit outbound DHCP request (IPv4) | connect v4 | 12 | permit | protocol=17; localPort=68; "
      "remotePort=67; remoteAddress=255.255.255.255;",
      "Permit inbound DHCP response (IPv4) | recv-accept v4 | 12 | permit | protocol=17; localPort=68; "
      "remotePort=67;",
      "Permit outbound DHCP request (IPv6) | connect v6 | 12 | permit | protocol=17; "
      "remoteAddress=ff02::1:2; "
      "remoteAddress=ff05::1:3; remotePort=547; localAddress in fe80::/10; localPort=546;",
      "Permit inbound DHCP response (IPv6) | recv-accept v6 | 12 | permit | protocol=17; remoteAddress in "
      "fe80::/10; remotePort=547; localAddress in fe80::/10; localPort=546;",
      "Permit NDP type 133 | connect v6 | 12 | permit | protocol=58; icmpType=133; icmpCode=0; "
      "remoteAddress=ff02::2;",
      "Permit NDP type 134 | recv-accept v6 | 12 | permit | protocol=58; icmpType=134; icmpCode=0; "
      "remoteAddress in fe80::/10;",
      "Permit NDP type 135 | connect v6 | 12 | permit | protocol=58; icmpType=135; icmpCode=0;",
      "Permit NDP type 135 | recv-accept v6 | 12 | permit | protocol=58; icmpType=135; icmpCode=0;",
      "Permit NDP type 136 | connect v6 | 12 | permit | protocol=58; icmpType=136; icmpCode=0;",
      "Permit NDP type 136 | recv-accept v6 | 12 | permit | protocol=58; icmpType=136; icmpCode=0;",
      "Permit NDP type 137 | recv-accept v6 | 12 | permit | protocol=58; icmpType=137; icmpCode=0; "
      "remoteAddress in fe80::/10;",
  };
}

// The constants start with a space and the family, so they follow the layer name directly.
std::vector<std::string> localNetworkFilters() {
  return {
      "Permit outbound to local network (IPv4) | connect" + kLan4,
      "Permit inbound from local network (IPv4) | recv-accept" + kLan4,
      "Permit outbound to local network (IPv6) | connect" + kLan6,
      "Permit inbound from local network (IPv6) | recv-accept" + kLan6,
  };
}

// Weight 0 puts these below every permit, and with no conditions they match whatever is left. The
// line then ends at the bar, with nothing after it.
std::vector<std::string> blockAllFilters() {
  return {
      "Block all outbound (IPv4) | connect v4 | 0 | block |",
      "Block all inbound (IPv4) | recv-accept v4 | 0 | block |",
      "Block all outbound (IPv6) | connect v6 | 0 | block |",
      "Block all inbound (IPv6) | recv-accept v6 | 0 | block |",
  };
}

// Joins the parts in the order given, so each test reads as the sequence of groups it expects.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Runs buildFilters for the fixed tunnel and returns the described lines. A failure is reported
// with its error text and gives an empty list, so the caller's comparison fails too instead of
// reading a missing value.
std::vector<std::string> build(std::vector<IpAddress> dns, bool permitLan = true,
                               bool doNotRestrict = false) {
  auto filters = buildFilters({.tunnel = kTunnel,
                               .doNotRestrict = doNotRestrict,
                               .dnsServers = std::move(dns),
                               .permitLocalNetworks = permitLan});
  EXPECT_TRUE(filters.has_value()) << filters.error().text();
  return filters ? describe(*filters) : std::vector<std::string>{};
}

// The IPv6 server is passed between the two IPv4 ones to show that servers are grouped by family
// and keep their order within it. The groups add up to 4 + 4 + 4 + 19 + 4 + 4 = 39.
TEST(FirewallRules, MixedServersGiveAllThirtyNineFilters) {
  const std::string v4 = " remoteAddress=1.1.1.1; remoteAddress=9.9.9.9;";
  const std::string v6 = " remoteAddress=2606:4700:4700::1111;";
  const auto expected = concat({
      serviceFilters(),
      dnsBlockFilters(),
      {
          "Allow DNS outbound (IPv4) | connect v4" + kDnsAllow + v4,
          "Allow DNS inbound (IPv4) | recv-accept v4" + kDnsAllow + v4,
          "Allow DNS outbound (IPv6) | connect v6" + kDnsAllow + v6,
          "Allow DNS inbound (IPv6) | recv-accept v6" + kDnsAllow + v6,
      },
      loopbackToNeighbourDiscovery(),
      localNetworkFilters(),
      blockAllFilters(),
  });
  // Checks the test's own list first, so a line lost from a helper is not mistaken for a change in
  // buildFilters.
  ASSERT_EQ(expected.size(), 39u);
  EXPECT_THAT(build({ip("1.1.1.1"), ip("2606:4700:4700::1111"), ip("9.9.9.9")}), ElementsAreArray(expected));
}

// The DNS block still covers IPv6 even though no IPv6 server is allowed, so IPv6 lookups cannot go
// around the configured servers. That leaves 37 filters.
TEST(FirewallRules, IPv4ServersListBothAndCreateNoIPv6Allow) {
  const std::string v4 = " remoteAddress=1.1.1.1; remoteAddress=9.9.9.9;";
  EXPECT_THAT(build({ip("1.1.1.1"), ip("9.9.9.9")}),
              ElementsAreArray(concat({
                  serviceFilters(),
                  dnsBlockFilters(),
                  {
                      "Allow DNS outbound (IPv4) | connect v4" + kDnsAllow + v4,
                      "Allow DNS inbound (IPv4) | recv-accept v4" + kDnsAllow + v4,
                  },
                  loopbackToNeighbourDiscovery(),
                  localNetworkFilters(),
                  blockAllFilters(),
              })));
}

// Without servers the block is left out together with the allow, so port 53 falls under the same
// rules as other traffic.
TEST(FirewallRules, NoServersCreateNoDnsFilters) {
  EXPECT_THAT(build({}), ElementsAreArray(concat({serviceFilters(), loopbackToNeighbourDiscovery(),
                                                  localNetworkFilters(), blockAllFilters()})));
}

// Only the four range filters go. DHCP and neighbour discovery stay, since the host needs them to
// keep its own link working.
TEST(FirewallRules, LocalNetworksNotPermitted) {
  EXPECT_THAT(
      build({}, /*permitLan=*/false),
      ElementsAreArray(concat({serviceFilters(), loopbackToNeighbourDiscovery(), blockAllFilters()})));
}

// A server is given and local networks are permitted, yet neither adds a filter: the flag
// overrides both.
TEST(FirewallRules, DoNotRestrictKeepsOnlyTheServiceFilters) {
  EXPECT_THAT(build({ip("1.1.1.1")}, true, /*doNotRestrict=*/true), ElementsAreArray(serviceFilters()));
}

TEST(FirewallRules, ServerZoneIsDroppedBecauseRulesMatchPlainAddresses) {
  const auto lines = build({ip("fe80::53%eth0")});
  // Positions 0 to 3 are the service filters and 4 to 7 the DNS blocks, so 8 is the first DNS
  // allow, here an IPv6 one because the only server is IPv6. The closing semicolon in the expected
  // text proves that no zone follows the address.
  EXPECT_THAT(lines.at(8), HasSubstr("remoteAddress=fe80::53;"));
}

// Outbound only, one filter per address. The second address is written without a zone, which is
// also what is expected when the node is passed with one.
const std::vector<std::string> kNodeFilters = {
    "Permit outbound to the node (IPv4) | connect v4 | 12 | permit | remoteAddress=203.0.113.9;",
    "Permit outbound to the node (IPv6) | connect v6 | 12 | permit | remoteAddress=2001:db8::9;",
};

// Between tunnels: no tunnel, no DNS rules (lookups of the next node go to the local network), the
// local networks always, and the node being connected.
TEST(FirewallRules, BlockingFiltersKeepOnlyWhatNeedsNoTunnel) {
  std::vector<std::string> localOnly = loopbackToNeighbourDiscovery();
  // Counts on the four loopback filters coming first and the four TUN filters right after them.
  localOnly.erase(localOnly.begin() + 4, localOnly.begin() + 8);  // the four TUN filters
  const std::vector<IpAddress> nodes{ip("203.0.113.9"), ip("2001:db8::9%eth0")};
  EXPECT_THAT(describe(buildBlockingFilters(nodes)),
              ElementsAreArray(concat(
                  {serviceFilters(), localOnly, localNetworkFilters(), kNodeFilters, blockAllFilters()})));
  // With no node to reach, only the node filters disappear; the rest of the list is the same.
  EXPECT_THAT(
      describe(buildBlockingFilters({})),
      ElementsAreArray(concat({serviceFilters(), localOnly, localNetworkFilters(), blockAllFilters()})));
}

// Pins where the extra filters go: the resolver allows directly after the servers' allows, the
// node filters between the local networks and the final block. The resolver is allowed for both
// families although the only server is IPv4.
TEST(FirewallRules, PermittedNodeAndLoopbackResolverJoinTheTunnelsRules) {
  auto filters = buildFilters({.tunnel = kTunnel,
                               .dnsServers = {ip("1.1.1.1")},
                               .permittedAddresses = {ip("203.0.113.9"), ip("2001:db8::9")},
                               .permitLoopbackDns = true});
  ASSERT_TRUE(filters) << filters.error().text();
  // The general loopback permit has weight 13 and loses to the DNS block at 14, so a resolver on
  // loopback needs its own permit at 15.
  const std::string loopbackDns = " | 15 | permit | remotePort=53; protocol=17; protocol=6; loopback;";
  const std::string v4 = " remoteAddress=1.1.1.1;";
  EXPECT_THAT(describe(*filters),
              ElementsAreArray(concat({
                  serviceFilters(),
                  dnsBlockFilters(),
                  {
                      "Allow DNS outbound (IPv4) | connect v4" + kDnsAllow + v4,
                      "Allow DNS inbound (IPv4) | recv-accept v4" + kDnsAllow + v4,
                      "Allow DNS outbound to a loopback resolver (IPv4) | connect v4" + loopbackDns,
                      "Allow DNS inbound from a loopback resolver (IPv4) | recv-accept v4" + loopbackDns,
                      "Allow DNS outbound to a loopback resolver (IPv6) | connect v6" + loopbackDns,
                      "Allow DNS inbound from a loopback resolver (IPv6) | recv-accept v6" + loopbackDns,
                  },
                  loopbackToNeighbourDiscovery(),
                  localNetworkFilters(),
                  kNodeFilters,
                  blockAllFilters(),
              })));
  // Without DNS rules nothing blocks the stub, so nothing needs to let it through.
  auto withoutDns = buildFilters({.tunnel = kTunnel, .dnsServers = {}, .permitLoopbackDns = true});
  ASSERT_TRUE(withoutDns);
  // All four resolver filters have this word in their names, so its absence from every line covers
  // them all.
  for (const auto& line : describe(*withoutDns)) EXPECT_THAT(line, ::testing::Not(HasSubstr("resolver")));
}

// A valid server comes first, which shows that one bad entry refuses the whole list instead of
// being skipped. The error quotes the address as it was written.
TEST(FirewallRules, UnspecifiedServerIsRefused) {
  for (const char* text : {"0.0.0.0", "::"}) {
    auto filters = buildFilters({.tunnel = kTunnel, .dnsServers = {ip("1.1.1.1"), ip(text)}});
    ASSERT_FALSE(filters.has_value()) << text;
    EXPECT_EQ(filters.error().text(),
              std::string("invalid DNS server address \"") + text + "\": unspecified address");
  }
}

// Covers an equal weight and a lower one, since equal weights would leave it open whether the
// allow or the block wins. The list must still be empty afterwards: the weights are checked before
// anything is appended, so a refusal leaves no half-added DNS rules behind.
TEST(FirewallRules, AllowWeightMustOutrankBlockWeight) {
  const IpAddress servers[] = {ip("1.1.1.1")};
  for (auto [allow, block] : {std::pair{14, 14}, std::pair{13, 14}}) {
    std::vector<Filter> filters;
    auto added = appendDnsFilters(filters, servers, static_cast<uint8_t>(allow), static_cast<uint8_t>(block));
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().text(), "The allow weight must be greater than the deny weight");
    EXPECT_TRUE(filters.empty());
  }
}

}  // namespace
}  // namespace velmo::firewall
