/*
 * Tests the table that maps IP prefixes to peers: lookup by longest match, a prefix changing
 * owner, removal by prefix or by peer, and node reuse. Each test builds its own table from parsed
 * text and checks it through lookup(), prefixesOf() or nodeCount().
 */
#include "wg/allowed_ips.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmo::wg {
namespace {

// The table hands back pointers, so the tests compare addresses and id merely tells the objects
// apart.
struct FakePeer {
  int id;
};

IpPrefix prefix(const std::string& text) { return IpPrefix::parse(text).value(); }
IpAddress address(const char* text) { return IpAddress::parse(text).value(); }

TEST(AllowedIps, LongestPrefixWinsForBothFamilies) {
  FakePeer a{1}, b{2}, c{3};
  AllowedIps<FakePeer> table;
  table.insert(prefix("0.0.0.0/0"), &a);
  table.insert(prefix("10.0.0.0/8"), &b);
  table.insert(prefix("10.1.2.3/32"), &c);
  table.insert(prefix("::/0"), &a);
  table.insert(prefix("fd00::/8"), &b);
  table.insert(prefix("fd00:1::/64"), &c);
  struct Case {
    const char* address;
    FakePeer* expected;
  } cases[] = {
      {"192.0.2.1", &a},   {"10.200.0.1", &b}, {"10.1.2.3", &c},     {"10.1.2.4", &b},
      {"2001:db8::1", &a}, {"fd99::1", &b},    {"fd00:1::abcd", &c}, {"fd00:2::1", &b},
  };
  for (const auto& t : cases) EXPECT_EQ(table.lookup(address(t.address)), t.expected) << t.address;
}

TEST(AllowedIps, HostBitsAreMaskedAndPrefixesMoveBetweenPeers) {
  FakePeer a{1}, b{2};
  AllowedIps<FakePeer> table;
  table.insert(prefix("10.1.2.3/24"), &a);
  EXPECT_EQ(table.lookup(address("10.1.2.200")), &a);
  ASSERT_EQ(table.prefixesOf(&a).size(), 1u);
  EXPECT_EQ(table.prefixesOf(&a)[0].toString(), "10.1.2.0/24");

  // Inserting the same masked prefix for b takes it away from a instead of keeping two owners.
  table.insert(prefix("10.1.2.0/24"), &b);
  EXPECT_EQ(table.lookup(address("10.1.2.1")), &b);
  EXPECT_TRUE(table.prefixesOf(&a).empty());

  table.remove(prefix("10.1.2.0/24"), &a);  // not a's any more: nothing happens
  EXPECT_EQ(table.lookup(address("10.1.2.1")), &b);
  table.remove(prefix("10.1.2.0/24"), &b);
  EXPECT_EQ(table.lookup(address("10.1.2.1")), nullptr);
}

TEST(AllowedIps, RemovingAPeerLeavesOthersAndListsInOrder) {
  FakePeer a{1}, b{2};
  AllowedIps<FakePeer> table;
  table.insert(prefix("fd00::/64"), &a);
  table.insert(prefix("10.0.0.0/8"), &a);
  table.insert(prefix("10.0.0.0/16"), &b);
  table.insert(prefix("192.168.0.0/16"), &a);
  // Inserted as fd00, 10, 192, yet listed by address with IPv4 before IPv6.
  auto listed = table.prefixesOf(&a);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].toString(), "10.0.0.0/8");
  EXPECT_EQ(listed[1].toString(), "192.168.0.0/16");
  EXPECT_EQ(listed[2].toString(), "fd00::/64");
  table.removePeer(&a);
  EXPECT_EQ(table.lookup(address("10.0.5.5")), &b);
  EXPECT_EQ(table.lookup(address("10.9.5.5")), nullptr);
  EXPECT_EQ(table.lookup(address("fd00::1")), nullptr);
  table.clear();
  EXPECT_EQ(table.lookup(address("10.0.5.5")), nullptr);
}

TEST(AllowedIps, RepeatedReconfigurationDoesNotGrowTheTable) {
  FakePeer a{1};
  AllowedIps<FakePeer> table;
  table.insert(prefix("10.0.0.0/8"), &a);
  // Each round ends with the same single prefix as here, so nodes left behind by a removal would
  // show up as a higher count.
  size_t settled = table.nodeCount();
  for (int round = 0; round < 50; ++round) {
    table.removePeer(&a);
    table.insert(prefix("fd00:" + std::to_string(round) + "::/64"), &a);
    table.remove(prefix("fd00:" + std::to_string(round) + "::/64"), &a);
    table.insert(prefix("10.0.0.0/8"), &a);
  }
  EXPECT_EQ(table.nodeCount(), settled);
  EXPECT_EQ(table.lookup(address("10.1.1.1")), &a);
}

}  // namespace
}  // namespace velmo::wg
