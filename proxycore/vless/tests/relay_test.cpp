// The relay between two TCP connections on loopback:
//
//   client ──tcp── [a | relay | b] ──tcp── server
//
// Bytes cross both ways whole and in order with each direction ending on its own (half-close), and a
// side that fails ends the relay with an error and both connections with it.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>

#include "proxycore/vless/relay.hpp"
#include "proxycore/vless/tests/test_support.hpp"

namespace velmo::proxycore::vless {
namespace {

using namespace testing;
using namespace boost::asio::experimental::awaitable_operators;

struct Sides {
  tcp::socket client, server;
  std::unique_ptr<TcpStream> a, b;
};

asio::awaitable<Sides> connectSides() {
  auto executor = co_await asio::this_coro::executor;
  tcp::acceptor front(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::acceptor back(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(executor), relayBack(executor);
  co_await client.async_connect(front.local_endpoint(), asio::use_awaitable);
  auto relayFront = co_await front.async_accept(asio::use_awaitable);
  co_await relayBack.async_connect(back.local_endpoint(), asio::use_awaitable);
  auto server = co_await back.async_accept(asio::use_awaitable);
  co_return Sides{std::move(client), std::move(server), std::make_unique<TcpStream>(std::move(relayFront)),
                  std::make_unique<TcpStream>(std::move(relayBack))};
}

// Writes `bytes` in uneven pieces, then ends the sending direction.
asio::awaitable<void> sendAndEnd(tcp::socket& socket, const std::vector<uint8_t>& bytes) {
  for (size_t sent = 0, piece = 1000; sent < bytes.size(); sent += piece, piece = piece * 3 % 70001 + 1) {
    const size_t n = std::min(piece, bytes.size() - sent);
    co_await asio::async_write(socket, asio::buffer(bytes.data() + sent, n), asio::use_awaitable);
  }
  socket.shutdown(tcp::socket::shutdown_send);
}

asio::awaitable<std::vector<uint8_t>> readToEnd(tcp::socket& socket) {
  std::vector<uint8_t> received;
  std::array<uint8_t, 32 * 1024> buffer{};
  for (;;) {
    auto [error, n] =
        co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n));
    if (error) co_return received;
  }
}

TEST(Relay, BothDirectionsArriveWholeAndEndOneAfterTheOther) {
  Loop loop;
  const auto upload = randomBytes(3'000'000, 1), download = randomBytes(2'000'000, 2);
  struct Outcome {
    Result<> relayed;
    std::vector<uint8_t> atServer, atClient;
  };
  const Outcome outcome = loop.run([&]() -> asio::awaitable<Outcome> {
    Sides sides = co_await connectSides();
    // The server answers only once the whole upload has ended: the download runs on a half-closed
    // connection.
    auto server = [&]() -> asio::awaitable<std::vector<uint8_t>> {
      auto received = co_await readToEnd(sides.server);
      co_await sendAndEnd(sides.server, download);
      co_return received;
    };
    auto client = [&]() -> asio::awaitable<std::vector<uint8_t>> {
      co_await sendAndEnd(sides.client, upload);
      co_return co_await readToEnd(sides.client);
    };
    auto [relayed, atServer, atClient] = co_await (relay(*sides.a, *sides.b) && server() && client());
    co_return Outcome{relayed, std::move(atServer), std::move(atClient)};
  }());
  EXPECT_TRUE(outcome.relayed.has_value()) << outcome.relayed.error().text();
  EXPECT_TRUE(outcome.atServer == upload);
  EXPECT_TRUE(outcome.atClient == download);
}

TEST(Relay, AFailedSideEndsTheRelayAndTheOtherConnection) {
  Loop loop;
  const Result<> relayed = loop.run([&]() -> asio::awaitable<Result<>> {
    Sides sides = co_await connectSides();
    // The server takes a little and then resets its connection while the client keeps sending.
    auto server = [&]() -> asio::awaitable<void> {
      std::array<uint8_t, 1000> some{};
      co_await asio::async_read(sides.server, asio::buffer(some), asio::use_awaitable);
      sides.server.set_option(asio::socket_base::linger(true, 0));
      sides.server.close();
    };
    // The client writes until the relay, having failed towards the server, closes its connection.
    auto client = [&]() -> asio::awaitable<void> {
      const std::vector<uint8_t> chunk(64 * 1024, 0x42);
      for (;;) {
        auto [error, n] = co_await asio::async_write(sides.client, asio::buffer(chunk),
                                                     asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
      }
    };
    co_return co_await (relay(*sides.a, *sides.b) && server() && client());
  }());
  EXPECT_FALSE(relayed.has_value());
}

}  // namespace
}  // namespace velmo::proxycore::vless
