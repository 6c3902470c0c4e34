// What a stream holds of received DATA stays within its flow-control window, even when the application
// reads in small pieces and so never empties it while the peer keeps sending.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>

#include "proxycore/xhttp/h2_stream.hpp"
#include "proxycore/xhttp/tests/xhttp_test_support.hpp"

namespace velmo::proxycore::xhttp {
namespace {

using namespace testing;

// 24 MiB, which must stay a multiple of upload()'s 256 KiB chunk: 96 writes then add up to exactly
// the total the test expects.
constexpr size_t kBody = 24u << 20;

asio::awaitable<Result<std::shared_ptr<H2Connection>>> connectClient(tcp::endpoint server) {
  tcp::socket socket(co_await asio::this_coro::executor);
  auto [error] = co_await socket.async_connect(server, asio::as_tuple(asio::use_awaitable));
  if (error) co_return fail("connect: " + error.message());
  // Argument order is unspecified here, but a moved-from Asio socket keeps its executor, so either
  // order works.
  co_return H2Connection::start(socket.get_executor(), std::make_unique<TcpStream>(std::move(socket)),
                                H2Options{});
}

asio::awaitable<Result<>> upload(std::shared_ptr<H2Connection> connection) {
  auto state = connection->submitRequest(
      {{":method", "POST"}, {":scheme", "http"}, {":authority", "node.example"}, {":path", "/up"}},
      Body::streaming);
  if (!state) co_return fail(state.error());
  H2Stream body(connection, *state);
  const std::vector<uint8_t> chunk(256 * 1024, 0x5a);
  for (size_t sent = 0; sent < kBody; sent += chunk.size())
    if (auto written = co_await body.write(chunk); !written) co_return written;
  // readSlowly() loops until a read returns zero or fails, so the body has to be ended for the
  // test to finish.
  co_return co_await body.shutdown();
}

struct Received {
  size_t bytes = 0;
  size_t largestBuffer = 0;
};

// Reads 16 KiB at a time and lets the connection run between reads, as a relay writing each piece on
// does: DATA keeps arriving before the buffer is ever empty.
asio::awaitable<Received> readSlowly(std::shared_ptr<H2Connection> connection,
                                     std::shared_ptr<H2StreamState> state) {
  Received received;
  std::array<uint8_t, 16 * 1024> piece{};
  for (;;) {
    auto n = co_await connection->readBody(*state, piece);
    // Capacity rather than size, so memory still held after its bytes were consumed counts too.
    received.largestBuffer = std::max(received.largestBuffer, state->inbound.capacity());
    // A failed read ends the loop just like the end of the body; the byte total then comes out
    // short and the test reports it.
    if (!n || *n == 0) co_return received;
    received.bytes += *n;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
}

// Client and server share one io_context over loopback, so upload and slow reader take turns on
// the same thread.
TEST(H2ReceiveBuffer, StaysWithinTheWindowWhenTheReaderLags) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const H2Options options{.server = true};

  auto task = [&]() -> asio::awaitable<Received> {
    using namespace asio::experimental::awaitable_operators;
    // Connecting before accepting does not deadlock: the acceptor is already listening, so the
    // system completes the handshake and queues the connection.
    auto client = co_await connectClient(acceptor.local_endpoint());
    // Setup failures return zero bytes, which the comparison with kBody turns into a test failure.
    if (!client) co_return Received{};
    auto [acceptError, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (acceptError) co_return Received{};
    std::shared_ptr<H2StreamState> request;
    Signal arrived(io.get_executor());
    auto server = H2Connection::start(io.get_executor(), std::make_unique<TcpStream>(std::move(socket)),
                                      options, [&](const std::shared_ptr<H2StreamState>& state) {
                                        // Stored before notifying, because the loop in `reading`
                                        // checks `request` again after each wake-up.
                                        request = state;
                                        arrived.notify();
                                      });
    if (!server) co_return Received{};
    auto reading = [&]() -> asio::awaitable<Received> {
      while (!request) co_await arrived.wait();
      co_return co_await readSlowly(*server, request);
    };
    // Both sides must run at once: flow control holds the upload back until the reader consumes
    // data.
    auto [uploaded, received] = co_await (upload(*client) && reading());
    EXPECT_TRUE(uploaded) << uploaded.error().text();
    (*client)->close();
    (*server)->close();
    co_return received;
  };
  const Received received = runTask(io, task());
  EXPECT_EQ(received.bytes, kBody);
  // Capacity may exceed the bytes held as a buffer grows, hence a limit of twice the window
  // instead of the window itself.
  EXPECT_LE(received.largestBuffer, 2 * size_t{options.streamWindow});
}

}  // namespace
}  // namespace velmo::proxycore::xhttp
