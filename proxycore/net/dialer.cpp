/*
 * Opens, marks and connects a TCP socket inside a coroutine, racing the connect against a timer.
 * Failures to open, mark or connect, and timeouts, come back as errors that name the target. On
 * success the caller receives the socket by value and owns it.
 */
#include "proxycore/net/dialer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "proxycore/net/socket_mark.hpp"

namespace velmo::proxycore {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<Result<tcp::socket>> dialTcp(tcp::endpoint endpoint, std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  const std::string target = endpoint.address().to_string() + " port " + std::to_string(endpoint.port());
  tcp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code error;
  socket.open(endpoint.protocol(), error);
  if (error) co_return fail(Error::system("open socket for " + target, error, ErrorKind::networkOperation));
  // The mark must be set before connecting, so that the first handshake packet already carries it.
  if (auto marked = markServiceSocket(static_cast<uintptr_t>(socket.native_handle())); !marked) {
    co_return fail(marked.error().wrap("connect to " + target));
  }
  asio::steady_timer timer(socket.get_executor(), timeout);
  // Whichever ends first cancels the other.
  auto outcome = co_await (socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  // Index 1 means the timer finished first. as_tuple turns errors into plain results, so a refused
  // connect ends the race at once instead of waiting for the timer.
  if (outcome.index() == 1) {
    co_return fail(Error::system("connect to " + target, boost::system::error_code(asio::error::timed_out),
                                 ErrorKind::networkOperation));
  }
  auto [connectError] = std::get<0>(outcome);
  if (connectError) {
    co_return fail(Error::system("connect to " + target, connectError, ErrorKind::networkOperation));
  }
  // An error from this option is not examined, so the connected socket is returned either way.
  socket.set_option(tcp::no_delay(true), error);
  co_return socket;
}

}  // namespace velmo::proxycore
