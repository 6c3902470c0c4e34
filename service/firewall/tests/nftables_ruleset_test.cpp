/*
 * Checks the nft script text that renderNftRuleset produces from filter lists, without loading
 * anything into the kernel. Most tests start from a RuleOptions value, turn it into filters and
 * then into one script string, and compare either fragments of that string or the rules cut out of
 * a single chain. Those comparisons are by exact text, so spacing, quoting and the order of
 * matches inside a rule are all part of what is pinned. The last two tests cover input the
 * renderer must refuse, and they check the error text as well.
 */
#include "service/firewall/nftables_ruleset.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace velmo::firewall {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

IpAddress ip(std::string_view text) { return IpAddress::parse(text).value(); }

// A failed render is reported here with its error text and gives an empty string. The streamed
// error() is evaluated only when the check fails.
std::string render(RuleOptions options) {
  auto filters = buildFilters(options);
  EXPECT_TRUE(filters.has_value());
  auto script = renderNftRuleset(*filters);
  EXPECT_TRUE(script.has_value()) << script.error().text();
  return script.value_or("");
}

// The lines of one chain, without its header.
std::vector<std::string> chain(const std::string& script, const std::string& name) {
  // The scan depends on the script's exact layout: a header indented by two spaces, rules indented
  // by four, and a closing brace on its own line. The hook and policy line is left out, and
  // substr(4) strips the indentation. A name without a chain gives an empty list.
  std::istringstream lines(script);
  std::vector<std::string> rules;
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "  chain " + name + " {") {
      inside = true;
    } else if (inside && line == "  }") {
      break;
    } else if (inside && line.find("type filter hook") == std::string::npos) {
      rules.push_back(line.substr(4));
    }
  }
  return rules;
}

// Relies on the comment being the last part of the rule. The marker is 9 characters long, and the
// length drops one more for the closing quote: in accept comment "A" the marker starts at 7 and
// the size is 18, so one character is taken from position 16.
std::string comment(const std::string& rule) {
  const auto start = rule.find("comment \"");
  return start == std::string::npos ? "" : rule.substr(start + 9, rule.size() - start - 10);
}

// Both servers are IPv4, so the rendered rules hold an IPv4 DNS allow but no IPv6 one. The
// interface index is not part of the expected rules, which match the tunnel by name.
const RuleOptions kOptions{.tunnel = {.name = "velmo0", .index = 3},
                           .dnsServers = {ip("1.1.1.1"), ip("9.9.9.9")}};

// The input chain opens with a conntrack rule, so replies to permitted outbound traffic get in
// although the policy drops.
TEST(NftablesRuleset, OwnedTableWithDroppingChains) {
  const std::string script = render(kOptions);
  EXPECT_THAT(script, HasSubstr("table inet velmo {\n  flags owner\n  chain output {\n"
                                "    type filter hook output priority filter; policy drop;\n"));
  EXPECT_THAT(script, HasSubstr("  chain input {\n    type filter hook input priority filter; policy drop;\n"
                                "    ct state established,related accept\n"));
}

// An accept or drop ends evaluation of the chain, so heavier filters have to come first. The DNS
// allow (15) therefore precedes the DNS block (14), although buildFilters lists the block earlier.
// Filters of equal weight keep their list order.
TEST(NftablesRuleset, OutputRulesFollowTheWeights) {
  std::vector<std::string> names;
  for (const std::string& rule : chain(render(kOptions), "output")) {
    names.push_back(comment(rule));
  }
  EXPECT_THAT(
      names,
      ElementsAre("Permit unrestricted outbound traffic for WireGuard service (IPv4)",
                  "Permit unrestricted outbound traffic for WireGuard service (IPv6)",
                  "Allow DNS outbound (IPv4)", "Block DNS outbound (IPv4)", "Block DNS outbound (IPv6)",
                  "Permit outbound on loopback (IPv4)", "Permit outbound on loopback (IPv6)",
                  "Permit outbound IPv4 traffic on TUN", "Permit outbound IPv6 traffic on TUN",
                  "Permit outbound DHCP request (IPv4)", "Permit outbound DHCP request (IPv6)",
                  "Permit NDP type 133", "Permit NDP type 135", "Permit NDP type 136",
                  "Permit outbound to local network (IPv4)", "Permit outbound to local network (IPv6)",
                  "Block all outbound (IPv4)", "Block all outbound (IPv6)"));
}

// The remote end is the destination on output and the source on input, so remote port 53 becomes
// dport in one chain and sport in the other. The input indexes are one higher because input[0] is
// the conntrack rule. An arriving packet does not carry the sender's socket mark, so input matches
// the mark of the receiving socket instead.
TEST(NftablesRuleset, LocalAndRemoteSwapWithTheDirection) {
  const std::string script = render(kOptions);
  const auto output = chain(script, "output");
  const auto input = chain(script, "input");
  EXPECT_EQ(output[0],
            "meta nfproto ipv4 meta mark 0x564d accept comment "
            "\"Permit unrestricted outbound traffic for WireGuard service (IPv4)\"");
  EXPECT_EQ(input[1],
            "meta nfproto ipv4 socket mark 0x564d accept comment "
            "\"Permit unrestricted inbound traffic for WireGuard service (IPv4)\"");
  EXPECT_EQ(output[2],
            "meta nfproto ipv4 meta l4proto { 17, 6 } th dport 53 ip daddr { 1.1.1.1, 9.9.9.9 } accept "
            "comment \"Allow DNS outbound (IPv4)\"");
  EXPECT_EQ(input[3],
            "meta nfproto ipv4 meta l4proto { 17, 6 } th sport 53 ip saddr { 1.1.1.1, 9.9.9.9 } accept "
            "comment \"Allow DNS inbound (IPv4)\"");
  EXPECT_THAT(output, testing::Contains("meta nfproto ipv4 oifname \"velmo0\" accept comment "
                                        "\"Permit outbound IPv4 traffic on TUN\""));
  EXPECT_THAT(input, testing::Contains("meta nfproto ipv6 meta l4proto 17 th dport 546 th sport 547 ip6 "
                                       "daddr fe80::/10 ip6 saddr fe80::/10 accept comment "
                                       "\"Permit inbound DHCP response (IPv6)\""));
  EXPECT_THAT(output, testing::Contains("meta nfproto ipv6 meta l4proto 17 th sport 546 th dport 547 ip6 "
                                        "saddr fe80::/10 ip6 daddr { ff02::1:2, ff05::1:3 } accept comment "
                                        "\"Permit outbound DHCP request (IPv6)\""));
}

// Only the service's permits are left, so no rule drops anything and both policies must accept.
TEST(NftablesRuleset, DoNotRestrictLetsTheRestPass) {
  RuleOptions options = kOptions;
  options.doNotRestrict = true;
  const std::string script = render(options);
  EXPECT_THAT(script, HasSubstr("hook output priority filter; policy accept;"));
  EXPECT_THAT(script, HasSubstr("hook input priority filter; policy accept;"));
  EXPECT_THAT(script, Not(HasSubstr("drop")));
}

// buildFilters takes each of these names; the refusal comes from the renderer, which writes the
// name inside quotes in the script. Linux device names hold at most 15 characters, hence the
// 16-character case here and the 15-character one among the accepted names.
TEST(NftablesRuleset, RefusesInterfaceNamesThatAreNotDeviceNames) {
  for (std::string name : {"", "a b", "x\"y", "eth0;", "new\nline", ".", "..", "sixteen-chars-00", "tun\\0",
                           "t\xc3\xa9st", "{lo}"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(checkInterfaceName(name).has_value());
    RuleOptions options = kOptions;
    options.tunnel.name = name;
    auto filters = buildFilters(options);
    ASSERT_TRUE(filters.has_value());
    auto script = renderNftRuleset(*filters);
    ASSERT_FALSE(script.has_value());
    EXPECT_THAT(script.error().text(), HasSubstr("invalid interface name"));
  }
  for (const char* name : {"velmo0", "wg-home.1", "fifteen_chars_0", "A"}) {
    EXPECT_TRUE(checkInterfaceName(name).has_value()) << name;
  }
}

// The filter is built by hand to reach the renderer directly, since buildFilters sorts servers by
// family and would not pair them this way.
TEST(NftablesRuleset, RefusesAnAddressOfTheOtherFamily) {
  const std::vector<Filter> filters{{.displayName = "odd",
                                     .direction = Direction::outbound,
                                     .family = IpFamily::v4,
                                     .weight = 1,
                                     .action = Action::permit,
                                     .conditions = {{Field::remoteAddress, ip("::1")}}}};
  auto script = renderNftRuleset(filters);
  ASSERT_FALSE(script.has_value());
  EXPECT_EQ(script.error().text(), "filter \"odd\": address \"::1\" does not fit the filter's family");
}

}  // namespace
}  // namespace velmo::firewall
