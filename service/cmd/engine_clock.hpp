#pragma once
// Time as the engine's watches see it, so tests can run a 15-second deadline without waiting for it.
#include <chrono>

namespace velmo::cmd {

class EngineClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~EngineClock() = default;
  virtual TimePoint now() = 0;
  virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

// The real clock; shared by every engine of the process.
[[nodiscard]] EngineClock& systemClock();

}  // namespace velmo::cmd
