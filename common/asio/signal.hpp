#pragma once
// A wake-up flag for one waiting coroutine on a single-threaded executor: code that must not suspend
// (nghttp2's callbacks, say) only notifies, and the coroutine that waits does the work.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmo {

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

}  // namespace velmo
