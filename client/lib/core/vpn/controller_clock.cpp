/*
 * Implements the controller's clock with Qt: each started timer is an object owning a QTimer that
 * is already running, and the current time comes from the system's wall clock. The caller must
 * hold the returned timer for as long as it should fire.
 */
#include "client/lib/core/vpn/controller_clock.hpp"

#include <QDateTime>
#include <QTimer>

namespace velmo::client {
namespace {

class QtTimer final : public ControllerClock::Timer {
 public:
  QtTimer(std::chrono::milliseconds delay, bool repeat, std::function<void()> fire) {
    _timer.setSingleShot(!repeat);
    _timer.setInterval(delay);
    // The connection ends with _timer, its sender, so destroying the object also ends further
    // calls to fire.
    QObject::connect(&_timer, &QTimer::timeout, std::move(fire));
    _timer.start();
  }

 private:
  QTimer _timer;
};

class SystemClock final : public ControllerClock {
 public:
  [[nodiscard]] qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
  [[nodiscard]] std::unique_ptr<Timer> start(std::chrono::milliseconds delay, bool repeat,
                                             std::function<void()> fire) override {
    return std::make_unique<QtTimer>(delay, repeat, std::move(fire));
  }
};

}  // namespace

std::shared_ptr<ControllerClock> ControllerClock::system() { return std::make_shared<SystemClock>(); }

}  // namespace velmo::client
