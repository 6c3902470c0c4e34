#pragma once
// Wakes the one coroutine that waits on it; a notification that comes first is kept, so a wake-up
// between a check and the wait is never lost. Single-threaded executor only.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmo::netstack {

class Wakeup {
 public:
  explicit Wakeup(const boost::asio::any_io_executor& executor)
      : _timer(executor, boost::asio::steady_timer::time_point::max()) {}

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

}  // namespace velmo::netstack
