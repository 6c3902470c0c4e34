/*
 * Dials the target, replays the bytes already taken from the client, then copies both ways at
 * once. The replay has to finish before copying starts, or later client bytes could overtake it.
 * If the dial or replay fails, the coroutine just returns, and its sockets close with it.
 */
#include "lab/reality/camouflage_relay.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

#include "proxycore/net/dialer.hpp"

namespace velmo::lab::reality {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

asio::awaitable<void> pipe(tcp::socket& from, tcp::socket& to) {
  std::array<uint8_t, 16 * 1024> buffer;
  for (;;) {
    auto [error, count] = co_await from.async_read_some(asio::buffer(buffer), kTuple);
    if (error) break;
    auto [writeError, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), count), kTuple);
    if (writeError) break;
  }
  // Passes the end of this direction on while the other may still carry data. The error is ignored
  // because the socket may already be disconnected.
  boost::system::error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> relayToCamouflageTarget(tcp::socket client, std::span<const uint8_t> alreadyRead,
                                              tcp::endpoint target) {
  auto dialed = co_await proxycore::dialTcp(target);
  if (!dialed) co_return;
  tcp::socket upstream = std::move(*dialed);
  auto [error, written] =
      co_await asio::async_write(upstream, asio::buffer(alreadyRead.data(), alreadyRead.size()), kTuple);
  if (error) co_return;
  using namespace asio::experimental::awaitable_operators;
  co_await (pipe(client, upstream) && pipe(upstream, client));
}

}  // namespace velmo::lab::reality
