#pragma once
// A clock that moves only when the test moves it; sleepers wake when their time has come.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "service/cmd/engine_clock.hpp"

namespace velmo::cmd::testing {

class ManualClock final : public EngineClock {
 public:
  TimePoint now() override {
    std::lock_guard lock(_mutex);
    return _now;
  }
  void sleepFor(std::chrono::milliseconds duration) override {
    std::unique_lock lock(_mutex);
    const auto wake = _now + duration;
    ++_sleepers;
    ++_sleepsBegun;
    _changed.notify_all();
    _changed.wait(lock, [&] { return _now >= wake || _released; });
    --_sleepers;
  }
  // Waits until someone has gone to sleep since the last wait. With one sleeper this steps it through its
  // loop one sleep at a time.
  void waitUntilAsleep() {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [&] { return _sleepers > 0 && _sleepsBegun != _sleepsSeen; });
    _sleepsSeen = _sleepsBegun;
  }
  void advance(std::chrono::milliseconds step) {
    std::lock_guard lock(_mutex);
    _now += step;
    _changed.notify_all();
  }
  void advanceWhenAsleep(std::chrono::milliseconds step) {
    waitUntilAsleep();
    advance(step);
  }
  // Every present and future sleep returns at once, so watches can finish when a test ends.
  void release() {
    std::lock_guard lock(_mutex);
    _released = true;
    _changed.notify_all();
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  TimePoint _now{};
  int _sleepers = 0;
  uint64_t _sleepsBegun = 0;
  uint64_t _sleepsSeen = 0;
  bool _released = false;
};

}  // namespace velmo::cmd::testing
