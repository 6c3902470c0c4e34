// The core's dialer against the kernel's TCP: a listener whose accept queue is full drops the handshake,
// so only the dialer's own time-out ends the dial.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>

#include "proxycore/net/dialer.hpp"
#include "proxycore/tests/openssl_server.hpp"

namespace velmo::proxycore {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Runs a single dial to its end on the caller's context, turning the coroutine into a plain
// blocking call. The coroutine writes outcome by reference, which works because run() returns only
// when no work is left.
Result<tcp::socket> dial(asio::io_context& io, tcp::endpoint endpoint, std::chrono::milliseconds timeout) {
  std::optional<Result<tcp::socket>> outcome;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { outcome.emplace(co_await dialTcp(endpoint, timeout)); },
      [](std::exception_ptr thrown) {
        // An exception inside the coroutine comes out of run() here, before the empty outcome
        // could be dereferenced.
        if (thrown) std::rethrow_exception(thrown);
      });
  // A context that has already run out of work is stopped, and run() would then return at once
  // without dialing.
  io.restart();
  io.run();
  return std::move(*outcome);
}

TEST(Dialer, ConnectionThatNeverCompletesTimesOut) {
  VELMO_SKIP_UNLESS_ROOT();
  asio::io_context io;
  tcp::acceptor listener(io, {asio::ip::address_v4::loopback(), 0});
  listener.listen(0);  // room for one connection that is never accepted
  tcp::socket queued(io);
  // The kernel finishes this handshake without accept(), so this connection takes the one place in
  // the queue.
  queued.connect(listener.local_endpoint());

  const auto started = std::chrono::steady_clock::now();
  auto dialed = dial(io, listener.local_endpoint(), 300ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(dialed.has_value());
  EXPECT_EQ(dialed.error().text(), "connect to 127.0.0.1 port " +
                                       std::to_string(listener.local_endpoint().port()) +
                                       ": Connection timed out");
  EXPECT_TRUE(dialed.error().is(ErrorKind::networkOperation));
  // Ending sooner would mean a refusal rather than a time-out; the upper bound stays far below the
  // kernel's own connect time-out.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
}

TEST(Dialer, ListeningPortConnectsWithinTheTimeout) {
  VELMO_SKIP_UNLESS_ROOT();
  asio::io_context io;
  tcp::acceptor listener(io, {asio::ip::address_v4::loopback(), 0});
  auto dialed = dial(io, listener.local_endpoint(), 300ms);
  ASSERT_TRUE(dialed.has_value()) << dialed.error().text();
  EXPECT_TRUE(dialed->is_open());
}

}  // namespace
}  // namespace velmo::proxycore
