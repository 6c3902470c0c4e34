#pragma once
// Simulated time for the connection controller: timers fire only when a test moves the clock, so step
// limits and the stall window are run through without waiting.

#include <algorithm>
#include <memory>
#include <vector>

#include "client/lib/core/vpn/controller_clock.hpp"

namespace velmo::client::testing {

class ManualClock final : public ControllerClock, public std::enable_shared_from_this<ManualClock> {
 public:
  explicit ManualClock(qint64 startMs = 1'800'000'000'000) : _now(startMs) {}

  [[nodiscard]] qint64 nowMs() const override { return _now; }

  [[nodiscard]] std::unique_ptr<Timer> start(std::chrono::milliseconds delay, bool repeat,
                                             std::function<void()> fire) override {
    auto entry =
        std::make_shared<Entry>(Entry{_now + delay.count(), repeat ? delay.count() : 0, std::move(fire)});
    _entries.push_back(entry);
    return std::make_unique<Handle>(entry);
  }

  // Moves the clock on by `ms`, firing every timer that falls due on the way, in time order.
  void advance(qint64 ms) {
    const qint64 until = _now + ms;
    while (true) {
      std::erase_if(_entries, [](const auto& entry) { return entry->cancelled; });
      auto next = std::ranges::min_element(_entries, {}, &Entry::due);
      if (next == _entries.end() || (*next)->due > until) break;
      const std::shared_ptr<Entry> entry = *next;
      _now = entry->due;
      if (entry->period > 0)
        entry->due += entry->period;
      else
        entry->cancelled = true;
      entry->fire();
    }
    _now = until;
  }

  // Due time of the earliest pending one-shot timer minus now; -1 when none is pending.
  [[nodiscard]] qint64 nextOneShotIn() const {
    qint64 best = -1;
    for (const auto& entry : _entries)
      if (!entry->cancelled && entry->period == 0 && (best < 0 || entry->due - _now < best))
        best = entry->due - _now;
    return best;
  }

 private:
  struct Entry {
    qint64 due;
    qint64 period;
    std::function<void()> fire;
    bool cancelled = false;
  };
  class Handle final : public Timer {
   public:
    explicit Handle(std::shared_ptr<Entry> entry) : _entry(std::move(entry)) {}
    ~Handle() override { _entry->cancelled = true; }

   private:
    std::shared_ptr<Entry> _entry;
  };

  qint64 _now;
  std::vector<std::shared_ptr<Entry>> _entries;
};

}  // namespace velmo::client::testing
