// Packet-up POSTs are pipelined: on a path where answers are slow the next POST leaves before the ones
// before it are answered, as the reference client sends them, but never more unanswered than the limit
// that keeps the server's out-of-order buffer within its bounds.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include "proxycore/xhttp/packet_uploader.hpp"
#include "proxycore/xhttp/tests/xhttp_test_support.hpp"

namespace velmo::proxycore::xhttp {
namespace {

using namespace testing;

constexpr size_t kMaxInFlight = 4;
constexpr size_t kPostBytes = 1000;

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(PacketPipelining, PostsLeaveBeforeEarlierAnswersUpToTheLimit) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::vector<std::shared_ptr<H2StreamState>> requests;  // received, none answered yet

  auto task = [&]() -> asio::awaitable<std::vector<size_t>> {
    std::vector<size_t> seen;
    tcp::socket socket(io);
    co_await socket.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    auto client = H2Connection::start(io.get_executor(), std::make_unique<TcpStream>(std::move(socket)), {});
    auto accepted = co_await acceptor.async_accept(asio::use_awaitable);
    auto server = H2Connection::start(
        io.get_executor(), std::make_unique<TcpStream>(std::move(accepted)), H2Options{.server = true},
        [&](const std::shared_ptr<H2StreamState>& r) { requests.push_back(r); });
    if (!client || !server) co_return seen;
    auto uploader = std::make_shared<PacketUploader>(
        *client,
        [](uint64_t seq, size_t length) {
          return Headers{{":method", "POST"},
                         {":authority", "node.example"},
                         {":scheme", "http"},
                         {":path", "/xh/session/" + std::to_string(seq)},
                         {"content-length", std::to_string(length)}};
        },
        kPostBytes, Range{0, 0}, kMaxInFlight);
    uploader->start();
    // Ten bodies' worth; the writes wait whenever the buffer is full, so they run on their own.
    asio::co_spawn(
        io,
        [uploader]() -> asio::awaitable<void> {
          const std::vector<uint8_t> chunk(kPostBytes, 0x5a);
          for (int i = 0; i < 10; ++i)
            if (!co_await uploader->write(chunk)) co_return;
        },
        asio::detached);

    // Until `count` requests have arrived, then a little longer: one beyond the limit would arrive meanwhile.
    const auto settle = [&](size_t count) -> asio::awaitable<void> {
      for (int i = 0; i < 400 && requests.size() < count; ++i) co_await pause(std::chrono::milliseconds(5));
      co_await pause(std::chrono::milliseconds(100));
    };
    co_await settle(kMaxInFlight);
    seen.push_back(requests.size());
    // One answer frees one place.
    (void)(*server)->submitResponse(requests.front(), {{":status", "200"}}, Body::none);
    co_await settle(kMaxInFlight + 1);
    seen.push_back(requests.size());
    uploader->close();
    (*client)->close();
    (*server)->close();
    co_return seen;
  };
  const auto seen = runTask(io, task());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], kMaxInFlight) << "POSTs in flight with none answered";
  EXPECT_EQ(seen[1], kMaxInFlight + 1) << "after one answer";
  ASSERT_GE(requests.size(), kMaxInFlight);
  for (size_t i = 0; i < kMaxInFlight; ++i)
    EXPECT_EQ(requests[i]->header(":path"), "/xh/session/" + std::to_string(i));
}

}  // namespace
}  // namespace velmo::proxycore::xhttp
