// UDP through the outbound: a DNS-shaped query to a UDP echo behind the node comes back intact on both
// transports, to an ordinary port and to port 53 (XUDP inside Vision on TCP either way; over XHTTP the
// VLESS UDP command for port 53 and XUDP otherwise); UDP/443 is refused under the plain Vision flow
// before anything is sent.
#include <gtest/gtest.h>

#include "lab/proxy_node/tests/node_world.hpp"

namespace velmo::lab::proxy_node::testing {
namespace {

// A 29-byte query for "example.com" A, as a resolver sends it.
const std::vector<uint8_t> kQuery{0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x07, 'e',  'x',  'a',  'm',  'p',  'l',  'e',
                                  0x03, 'c',  'o',  'm',  0x00, 0x00, 0x01, 0x00, 0x01};

struct UdpCase {
  proxycore::Transport transport;
  bool dnsPort;
};

// A UDP echo on port 53 of a loopback address no parallel run holds: 127.0.0.0/8 is all local.
proxycore::vless::Destination startDnsPortEcho(asio::io_context& io) {
  std::mt19937 generator(static_cast<unsigned>(::getpid()) ^ std::random_device{}());
  for (;;) {
    const std::array<uint8_t, 4> bytes{127, static_cast<uint8_t>(generator()),
                                       static_cast<uint8_t>(generator()),
                                       static_cast<uint8_t>(generator() | 1)};
    try {
      proxycore::vless::testing::startUdpEcho(io, {asio::ip::address_v4(bytes), 53});
      return proxycore::vless::Destination::ip(IpAddress::v4(bytes), 53);
    } catch (const boost::system::system_error&) {
      // taken; draw another
    }
  }
}

class UdpRoundTrip : public ::testing::TestWithParam<UdpCase> {};

TEST_P(UdpRoundTrip, QueryComesBackFromTheEchoBehindTheNode) {
  VELMO_SKIP_UNLESS_ROOT();
  NodeWorld world;
  proxycore::vless::Destination echo = loopback(0);
  if (GetParam().dnsPort) {
    echo = startDnsPortEcho(world.loop.io);
  } else {
    echo.port = proxycore::vless::testing::startUdpEcho(world.loop.io);
  }
  auto outbound = world.outbound(world.settings(GetParam().transport));
  auto answer = world.loop.run([&]() -> asio::awaitable<Result<std::optional<proxycore::vless::Datagram>>> {
    auto session = co_await outbound->openUdp(echo);
    if (!session) co_return fail(session.error());
    // Named: GCC 12 destroys a braced temporary inside a co_await expression twice.
    const proxycore::vless::Datagram query{echo, kQuery};
    for (int i = 0; i < 2; ++i) {
      if (auto sent = co_await (*session)->send(query); !sent) co_return fail(sent.error());
    }
    auto first = co_await (*session)->receive();
    if (!first) co_return first;
    auto second = co_await (*session)->receive();
    (*session)->close();
    co_return second;
  }());
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->payload, kQuery);
  EXPECT_EQ((*answer)->peer, echo);
  EXPECT_GT(outbound->traffic().uplink(), 2 * kQuery.size());
}

INSTANTIATE_TEST_SUITE_P(Outbound, UdpRoundTrip,
                         ::testing::Values(UdpCase{proxycore::Transport::raw, false},
                                           UdpCase{proxycore::Transport::raw, true},
                                           UdpCase{proxycore::Transport::xhttp, false},
                                           UdpCase{proxycore::Transport::xhttp, true}),
                         [](const auto& param) {
                           return std::string(param.param.transport == proxycore::Transport::raw ? "Vision"
                                                                                                 : "Xhttp") +
                                  (param.param.dnsPort ? "Port53" : "");
                         });

TEST(UdpRefusal, Udp443UnderVisionOpensNothing) {
  VELMO_SKIP_UNLESS_ROOT();
  NodeWorld world;
  auto outbound = world.outbound(world.settings(proxycore::Transport::raw));
  auto session = world.loop.run(outbound->openUdp(loopback(443)));
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(outbound->traffic().uplink(), 0u);
}

}  // namespace
}  // namespace velmo::lab::proxy_node::testing
