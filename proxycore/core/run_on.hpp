#pragma once
// Runs one operation on another executor (another thread's loop) and resumes the caller on its own with
// the result. Meanwhile the caller waits on a timer of its own loop, so it stays owned by that loop and
// never by the other: when the core closes with operations still pending, each loop can go with its own
// coroutines, in either order. (co_await co_spawn(other, ...) would hand the caller to the other loop.)

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>

namespace velmo::proxycore {

template <typename T>
[[nodiscard]] boost::asio::awaitable<T> runOn(boost::asio::any_io_executor executor,
                                              boost::asio::awaitable<T> operation) {
  namespace asio = boost::asio;
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr exception;
    bool finished = false;
    asio::steady_timer* waiting = nullptr;  // the caller's timer while it waits
  };
  const asio::any_io_executor home = co_await asio::this_coro::executor;
  auto outcome = std::make_shared<Outcome>();
  // The completion is posted home rather than bound to it: a handler bound to the caller's loop would keep
  // that loop's work count, which must not outlive it.
  asio::co_spawn(executor, std::move(operation), [outcome, home](std::exception_ptr exception, T value) {
    asio::post(home, [outcome, exception, value = std::move(value)]() mutable {
      outcome->exception = exception;
      if (!exception) outcome->value.emplace(std::move(value));
      outcome->finished = true;
      if (outcome->waiting) outcome->waiting->cancel();
    });
  });
  // The result comes on this loop, so it cannot slip in between this check and the wait.
  if (!outcome->finished) {
    asio::steady_timer waiting(home, asio::steady_timer::time_point::max());
    outcome->waiting = &waiting;
    struct Forget {  // the caller's frame may be destroyed with its loop while it waits
      Outcome& outcome;
      ~Forget() { outcome.waiting = nullptr; }
    } forget{*outcome};
    (void)co_await waiting.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  if (outcome->exception) std::rethrow_exception(outcome->exception);
  co_return std::move(*outcome->value);
}

}  // namespace velmo::proxycore
