// UDP through the outbound: a DNS-shaped query to a UDP echo behind the node comes back intact, as XUDP
// inside Vision on TCP and as XUDP over XHTTP; UDP/443 is refused under the plain Vision flow before
// anything is sent.
#include <gtest/gtest.h>

#include "lab/proxy_node/tests/node_world.hpp"

namespace velmo::lab::proxy_node::testing {
namespace {

// A 29-byte query for "example.com" A, as a resolver sends it.
const std::vector<uint8_t> kQuery{0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x07, 'e',  'x',  'a',  'm',  'p',  'l',  'e',
                                  0x03, 'c',  'o',  'm',  0x00, 0x00, 0x01, 0x00, 0x01};

class UdpRoundTrip : public ::testing::TestWithParam<proxycore::Transport> {};

TEST_P(UdpRoundTrip, QueryComesBackFromTheEchoBehindTheNode) {
  VELMO_SKIP_UNLESS_ROOT();
  NodeWorld world;
  const uint16_t echo = proxycore::vless::testing::startUdpEcho(world.loop.io);
  auto outbound = world.outbound(world.settings(GetParam()));
  auto answer = world.loop.run([&]() -> asio::awaitable<Result<std::optional<proxycore::vless::Datagram>>> {
    auto session = co_await outbound->openUdp(loopback(echo));
    if (!session) co_return fail(session.error());
    // Named: GCC 12 destroys a braced temporary inside a co_await expression twice.
    const proxycore::vless::Datagram query{loopback(echo), kQuery};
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
  EXPECT_EQ((*answer)->peer, loopback(echo));
  EXPECT_GT(outbound->traffic().uplink(), 2 * kQuery.size());
}

INSTANTIATE_TEST_SUITE_P(Outbound, UdpRoundTrip,
                         ::testing::Values(proxycore::Transport::raw, proxycore::Transport::xhttp),
                         [](const auto& param) {
                           return param.param == proxycore::Transport::raw ? "Vision" : "Xhttp";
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
