#pragma once
// A wake-up flag for one waiting coroutine on a single-threaded executor. nghttp2 callbacks run inside
// mem_recv/mem_send and must not suspend, so they only notify; the coroutine that waits does the work.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmo::proxycore::xhttp {

class Signal {
 public:
  explicit Signal(const boost::asio::any_io_executor& executor)
      : _timer(executor, boost::asio::steady_timer::time_point::max()) {}

  // A notification before the wait is kept, so a wake-up between check and wait is never lost.
  void notify() {
    _pending = true;
    _timer.cancel();
  }

  [[nodiscard]] boost::asio::awaitable<void> wait() {
    if (!_pending) {
      _timer.expires_at(boost::asio::steady_timer::time_point::max());
      (void)co_await _timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    _pending = false;
  }

 private:
  boost::asio::steady_timer _timer;
  bool _pending = false;
};

}  // namespace velmo::proxycore::xhttp
