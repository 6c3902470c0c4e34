#pragma once
// Time as the connection controller sees it: the wall clock of its memories and stall samples, and its
// timers (step limits, the counter poll). Tests replace it to run those without waiting.

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace velmo::client {

class ControllerClock {
 public:
  // A running timer; destroying it cancels it.
  class Timer {
   public:
    virtual ~Timer() = default;
  };

  virtual ~ControllerClock() = default;
  // Milliseconds since the Unix epoch.
  [[nodiscard]] virtual qint64 nowMs() const = 0;
  // Runs `fire` after `delay`, again every `delay` when `repeat`, on the interface thread.
  [[nodiscard]] virtual std::unique_ptr<Timer> start(std::chrono::milliseconds delay, bool repeat,
                                                     std::function<void()> fire) = 0;

  // The system clock and Qt timers.
  [[nodiscard]] static std::shared_ptr<ControllerClock> system();
};

}  // namespace velmo::client
