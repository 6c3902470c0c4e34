/*
 * Implements EngineClock with the steady clock and a real thread sleep, so that wall clock changes
 * don't distort measured intervals.
 */
#include <thread>

#include "service/cmd/engine_clock.hpp"

namespace velmo::cmd {
namespace {

class SystemClock final : public EngineClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

EngineClock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace velmo::cmd
