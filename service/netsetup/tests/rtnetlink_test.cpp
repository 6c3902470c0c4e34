// The rtnetlink readers on messages built the way the kernel lays them out.

#include <gtest/gtest.h>
#include <libmnl/libmnl.h>
#include <linux/if_link.h>
#include <linux/ipv6.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <vector>

#include "service/netsetup/netlink_linux.hpp"
#include "service/netsetup/rtnetlink_linux.hpp"

namespace velmo::netsetup {
namespace {

// Dereferences the parse result unchecked, so pass only valid address literals.
IpAddress ip(std::string_view text) { return *IpAddress::parse(text); }

TEST(Rtnetlink, RouteWithSeveralNextHopsIsReadByItsFirst) {
  NetlinkMessage message(RTM_NEWROUTE, 0);
  auto& header = message.payload<rtmsg>();
  header.rtm_family = AF_INET;
  // The header's table field has just 8 bits, so the kernel also sends the table as a 32-bit
  // attribute. With the header unspecified, the expected table can come only from RTA_TABLE.
  header.rtm_table = RT_TABLE_UNSPEC;
  header.rtm_type = RTN_UNICAST;
  message.putU32(RTA_TABLE, RT_TABLE_MAIN);
  message.putU32(RTA_PRIORITY, 100);
  nlattr* multipath = mnl_attr_nest_start(message.header(), RTA_MULTIPATH);
  // A next hop is a plain struct inside the nest, not an attribute, so it is placed at the tail by
  // hand.
  auto* hop = static_cast<rtnexthop*>(mnl_nlmsg_get_payload_tail(message.header()));
  // The message must grow before the gateway is put: mnl_attr_put writes at the tail and would
  // otherwise overwrite the hop.
  message.header()->nlmsg_len += MNL_ALIGN(sizeof(rtnexthop));
  hop->rtnh_ifindex = 3;
  const IpAddress gateway = ip("198.18.0.1");
  mnl_attr_put(message.header(), RTA_GATEWAY, 4, gateway.bytes().data());
  // The hop's length covers its own attributes, so it is taken after the gateway is in place: 8
  // bytes of struct plus 4 of attribute header plus 4 of address give 16.
  hop->rtnh_len = static_cast<unsigned short>(
      static_cast<char*>(mnl_nlmsg_get_payload_tail(message.header())) - reinterpret_cast<char*>(hop));
  mnl_attr_nest_end(message.header(), multipath);

  auto route = parseRoute(*message.header());
  ASSERT_TRUE(route);
  EXPECT_EQ(route->table, RT_TABLE_MAIN);
  EXPECT_EQ(route->dstLength, 0);
  EXPECT_EQ(route->priority, 100u);
  // The message has no interface or gateway attribute at its top level, so both values must come
  // from inside the hop.
  EXPECT_EQ(route->outputInterface, 3u);
  EXPECT_EQ(route->gateway, gateway);
}

TEST(Rtnetlink, LinkNamesAndIpv6State) {
  // Both values matter because ipv6Disabled is optional: an empty optional does not equal false,
  // so the first round also proves that the state was found.
  for (bool disabled : {false, true}) {
    NetlinkMessage message(RTM_NEWLINK, 0);
    message.payload<ifinfomsg>().ifi_index = 6;
    message.putString(IFLA_IFNAME, "velmo0");
    message.putString(IFLA_IFALIAS, "velmo VPN");
    nlattr* afSpec = mnl_attr_nest_start(message.header(), IFLA_AF_SPEC);
    nlattr* inet6 = mnl_attr_nest_start(message.header(), AF_INET6);
    // The kernel sends this attribute as an array of 32-bit integers indexed by the DEVCONF
    // constants, so the flag is found by position.
    std::vector<int32_t> conf(DEVCONF_MAX, 0);
    conf[DEVCONF_DISABLE_IPV6] = disabled;
    mnl_attr_put(message.header(), IFLA_INET6_CONF, conf.size() * sizeof(int32_t), conf.data());
    mnl_attr_nest_end(message.header(), inet6);
    mnl_attr_nest_end(message.header(), afSpec);

    auto link = parseLink(*message.header());
    ASSERT_TRUE(link);
    EXPECT_EQ(link->index, 6u);
    EXPECT_EQ(link->name, "velmo0");
    EXPECT_EQ(link->alias, "velmo VPN");
    EXPECT_EQ(link->ipv6Disabled, disabled);
  }
}

TEST(Rtnetlink, LinkWithoutIpv6StackHasNoIpv6State) {
  NetlinkMessage message(RTM_NEWLINK, 0);
  message.payload<ifinfomsg>().ifi_index = 6;
  EXPECT_EQ(parseLink(*message.header())->ipv6Disabled, std::nullopt);
}

TEST(Rtnetlink, AddressKeepsLocalAndPeer) {
  NetlinkMessage message(RTM_NEWADDR, 0);
  auto& header = message.payload<ifaddrmsg>();
  header.ifa_family = AF_INET;
  header.ifa_prefixlen = 24;
  header.ifa_index = 6;
  // On a point-to-point link IFA_LOCAL is the interface's own address and IFA_ADDRESS the peer's.
  // Two different values make a mix-up visible.
  message.putAddress(IFA_LOCAL, ip("10.66.0.2"));
  message.putAddress(IFA_ADDRESS, ip("10.66.0.1"));
  auto address = parseAddress(*message.header());
  ASSERT_TRUE(address);
  EXPECT_EQ(address->own(), ip("10.66.0.2"));
  EXPECT_EQ(address->address, ip("10.66.0.1"));
  EXPECT_EQ(address->prefixLength, 24);
}

TEST(Rtnetlink, OtherMessagesAreNotRead) {
  NetlinkMessage message(RTM_NEWLINK, 0);
  // The link header is 16 bytes, longer than the 12 of a route header and the 8 of an address
  // header, so a refusal cannot be put down to a short payload.
  message.payload<ifinfomsg>();
  EXPECT_FALSE(parseRoute(*message.header()));
  EXPECT_FALSE(parseAddress(*message.header()));
}

}  // namespace
}  // namespace velmo::netsetup
