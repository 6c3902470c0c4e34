// runOn, which carries each call on a flow's stream over to the stream's own loop: the call runs on that
// loop's thread, the caller resumes on its own, and when the core closes with a call still pending its
// loops can go in either order (the caller stays owned by its own loop).

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <stdexcept>
#include <thread>

#include "common/result.hpp"
#include "proxycore/core/run_on.hpp"

namespace velmo::proxycore {
namespace {

namespace asio = boost::asio;

asio::awaitable<std::thread::id> threadOfCall() { co_return std::this_thread::get_id(); }

asio::awaitable<int> failingCall() {
  throw std::runtime_error("call failed");
  co_return 0;
}

class LoopThread {
 public:
  LoopThread() : _work(asio::make_work_guard(loop)), _thread([this] { loop.run(); }) {}
  ~LoopThread() {
    _work.reset();
    loop.stop();
    _thread.join();
  }
  std::thread::id id() const { return _thread.get_id(); }
  asio::io_context loop{1};

 private:
  asio::executor_work_guard<asio::io_context::executor_type> _work;
  std::thread _thread;
};

TEST(RunOn, CallRunsOnTheOtherLoopAndTheCallerResumesOnItsOwn) {
  LoopThread home, other;
  auto caller = [&]() -> asio::awaitable<std::pair<std::thread::id, std::thread::id>> {
    auto call = threadOfCall();
    const std::thread::id called = co_await runOn(other.loop.get_executor(), std::move(call));
    co_return std::pair{called, std::this_thread::get_id()};
  };
  auto [called, resumed] = asio::co_spawn(home.loop, caller(), asio::use_future).get();
  EXPECT_EQ(called, other.id());
  EXPECT_EQ(resumed, home.id());
}

TEST(RunOn, ExceptionOfTheCallReachesTheCaller) {
  LoopThread home, other;
  auto caller = [&]() -> asio::awaitable<int> {
    auto call = failingCall();
    co_return co_await runOn(other.loop.get_executor(), std::move(call));
  };
  auto result = asio::co_spawn(home.loop, caller(), asio::use_future);
  EXPECT_THROW(result.get(), std::runtime_error);
}

// The call never finishes; the loops are destroyed with it pending, the caller holding an object of its
// own loop and the call one of the other's. Under AddressSanitizer a caller owned by the wrong loop
// shows as a use after free.
TEST(RunOn, LoopsGoInEitherOrderWhileACallIsPending) {
  for (const bool homeFirst : {true, false}) {
    auto home = std::make_unique<asio::io_context>(1);
    auto other = std::make_unique<asio::io_context>(1);
    bool called = false;
    auto endless = [](asio::any_io_executor executor, bool& started) -> asio::awaitable<Result<>> {
      asio::steady_timer never(executor, asio::steady_timer::time_point::max());
      started = true;
      co_await never.async_wait(asio::use_awaitable);
      co_return Result<>{};
    };
    auto caller = [&]() -> asio::awaitable<void> {
      asio::steady_timer ownObject(*home);
      auto call = endless(other->get_executor(), called);
      (void)co_await runOn(other->get_executor(), std::move(call));
    };
    asio::co_spawn(*home, caller(), [](std::exception_ptr error) { EXPECT_FALSE(error); });
    for (int i = 0; i < 3; ++i) {
      home->poll();
      other->poll();
    }
    ASSERT_TRUE(called);
    if (homeFirst) {
      home.reset();
      other.reset();
    } else {
      other.reset();
      home.reset();
    }
  }
}

}  // namespace
}  // namespace velmo::proxycore
