/*
 * Checks the helpers that turn request text into endpoints and addresses, and then the real system
 * network. The helpers run without an engine; resolving gets a fake network whose recorded lookups
 * show whether a name was asked for at all. The system network tests use real sockets and the real
 * resolver but stay on the local machine.
 */
#include "service/cmd/engine_routines.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "service/cmd/tests/fake_network.hpp"

namespace velmo::cmd {
namespace {

// Outer whitespace and IPv6 brackets are removed, while a zone such as %eth0 stays with the host.
// A port with leading zeros is read as decimal, so 0080 gives 80. An empty host passes, so a
// caller that needs one must check for itself.
TEST(SplitEndpoint, AcceptsHostsAndPorts) {
  const std::vector<std::tuple<std::string, std::string, uint16_t>> cases = {
      {"node.example:51820", "node.example", 51820},
      {" \t192.0.2.1:443\n", "192.0.2.1", 443},
      {"[2001:db8::1]:65535", "2001:db8::1", 65535},
      {"[fe80::1%eth0]:1", "fe80::1%eth0", 1},
      {"node:0080", "node", 80},
      {":443", "", 443},
  };
  for (const auto& [text, host, port] : cases) {
    auto split = splitEndpoint(text);
    ASSERT_TRUE(split) << text << ": " << split.error().text();
    EXPECT_EQ(split->host, host);
    EXPECT_EQ(split->port, port);
  }
}

TEST(ParseAddrs, SkipsEmptyItemsAndStopsAtTheFirstBadOne) {
  // Splitting at the commas gives four items; the empty one and the lone tab are dropped, which
  // leaves two.
  auto parsed = parseAddrs(" 1.1.1.1 ,, 2606:4700::1111,\t");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[1].toString(), "2606:4700::1111");
  EXPECT_TRUE(parseAddrs("")->empty());
  auto bad = parseAddrs("1.1.1.1, one.one, 2.2.2.2");
  ASSERT_FALSE(bad);
  // The parser's own error must come through unchanged, so it is compared with a direct parse and
  // not with fixed wording.
  EXPECT_EQ(bad.error().text(), IpAddress::parse("one.one").error().text());
}

TEST(Resolve, LiteralsNeedNoLookup) {
  testing::FakeNetwork network;
  EXPECT_EQ(resolve(network, "::ffff:192.0.2.1")->toString(),
            IpAddress::parse("::ffff:192.0.2.1")->toString());
  EXPECT_EQ(resolve(network, "fe80::1%eth0")->zone(), "eth0");
  EXPECT_TRUE(network.lookups.empty());
}

TEST(Resolve, LookupErrorIsReturnedAsIs) {
  testing::FakeNetwork network;
  network.answer("slow.example", fail("lookup slow.example: i/o timeout"));
  EXPECT_EQ(resolve(network, "slow.example").error().text(), "lookup slow.example: i/o timeout");
}

}  // namespace
}  // namespace velmo::cmd

namespace velmo::cmd {
namespace {

TEST(SystemNetwork, DialsOnLoopback) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, so the test cannot collide with another program. A
  // listening socket is enough for the dial to succeed; nothing has to accept it.
  boost::asio::ip::tcp::acceptor listener(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const uint16_t open = listener.local_endpoint().port();
  const auto loopback = *IpAddress::parse("127.0.0.1");
  EXPECT_TRUE(systemNetwork().dialTcp(loopback, open, std::chrono::seconds(5)));

  listener.close();  // nothing listens on that port now
  auto refused = systemNetwork().dialTcp(loopback, open, std::chrono::seconds(5));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::networkOperation));
  EXPECT_EQ(refused.error().text(), "dial tcp 127.0.0.1:" + std::to_string(open) + ": Connection refused");
}

// Only a name from the hosts file, so no query leaves the machine.
TEST(SystemNetwork, LooksUpTheHostsFile) {
  auto found = systemNetwork().lookupHost("localhost", std::chrono::seconds(5));
  ASSERT_TRUE(found) << found.error().text();
  bool hasV4Loopback = false;
  // localhost may also map to ::1, and in either order, so the IPv4 address may be anywhere in the
  // list.
  for (const auto& address : *found) hasV4Loopback = hasV4Loopback || address.toString() == "127.0.0.1";
  EXPECT_TRUE(hasV4Loopback);
}

}  // namespace
}  // namespace velmo::cmd
