// The timer thread: due order, cancellation, and tasks that start further timers from inside a task.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "service/netsetup/network_os.hpp"

namespace velmo::netsetup {
namespace {

using std::chrono::milliseconds;

TEST(ThreadTimers, RunsInDueOrderSkipsCancelledAndAllowsNesting) {
  auto timers = makeThreadTimers();
  std::mutex mutex;
  std::vector<int> order;
  std::promise<void> done;
  auto note = [&](int value) {
    std::lock_guard lock(mutex);
    order.push_back(value);
  };
  // The worker waits in the first task until everything is scheduled and cancelled, so nothing depends
  // on how fast this thread runs.
  std::promise<void> gate;
  timers->after(milliseconds(0), [future = gate.get_future().share()] { future.wait(); });
  timers->after(milliseconds(40), [&] {
    note(3);
    timers->after(milliseconds(0), [&] {
      note(4);
      done.set_value();
    });
  });
  const Timers::Id cancelled = timers->after(milliseconds(10), [&] { note(99); });
  timers->after(milliseconds(0), [&] { note(1); });
  timers->after(milliseconds(20), [&] { note(2); });
  timers->cancel(cancelled);
  gate.set_value();
  done.get_future().wait();
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(ThreadTimers, PendingTasksDieWithTheTimers) {
  bool ran = false;
  makeThreadTimers()->after(milliseconds(60'000), [&] { ran = true; });
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace velmo::netsetup
