// Stopping the node while a session relays: its target connection (on the node's target thread) is
// closed, the stop returns instead of waiting on it, and the client's stream ends rather than hanging.
#include <gtest/gtest.h>

#include "lab/proxy_node/tests/node_world.hpp"

namespace velmo::lab::proxy_node::testing {
namespace {

class NodeStop : public ::testing::TestWithParam<proxycore::Transport> {};

TEST_P(NodeStop, EndsTheSessionsStillRelaying) {
  VELMO_SKIP_UNLESS_ROOT();
  NodeWorld world;
  const uint16_t echo = proxycore::vless::testing::startTcpEcho(world.loop.io);
  auto outbound = world.outbound(world.settings(GetParam()));
  std::unique_ptr<proxycore::ByteStream> stream;
  // One echo first, so the session's relay runs on both of the node's threads.
  const Result<> echoed = world.loop.run([&]() -> asio::awaitable<Result<>> {
    auto opened = co_await outbound->openTcp(loopback(echo));
    if (!opened) co_return fail(opened.error());
    stream = std::move(*opened);
    const std::array<uint8_t, 4> ping{'p', 'i', 'n', 'g'};
    if (auto written = co_await stream->write(ping); !written) co_return written;
    std::array<uint8_t, 4> pong{};
    for (size_t got = 0; got < pong.size();) {
      auto n = co_await stream->readSome(std::span(pong).subspan(got));
      if (!n || *n == 0) co_return fail("no echo");
      got += *n;
    }
    co_return Result<>{};
  }());
  ASSERT_TRUE(echoed.has_value()) << echoed.error().text();

  world.stopNode();
  const Result<size_t> after = world.loop.run([&]() -> asio::awaitable<Result<size_t>> {
    std::array<uint8_t, 16> rest{};
    co_return co_await stream->readSome(rest);
  }());
  EXPECT_TRUE(!after.has_value() || *after == 0);
  world.loop.run([&]() -> asio::awaitable<void> {
    stream.reset();
    co_return;
  }());
}

INSTANTIATE_TEST_SUITE_P(Outbound, NodeStop,
                         ::testing::Values(proxycore::Transport::raw, proxycore::Transport::xhttp),
                         [](const auto& param) {
                           return param.param == proxycore::Transport::raw ? "Vision" : "Xhttp";
                         });

}  // namespace
}  // namespace velmo::lab::proxy_node::testing
