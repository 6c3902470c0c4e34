#include "client/lib/features/shell/offline_retry.hpp"

#include <qcoro/qcorotask.h>
#include <functional>

#include "client/lib/app_scope.hpp"
#include "client/lib/core/auth_controller.hpp"

namespace velmo::client {

namespace {

// A free coroutine, because the screen may be gone when the check ends: `setRetrying` guards it.
QCoro::Task<> runRetry(std::function<QCoro::Task<>()> routine, std::function<void(bool)> setRetrying) {
  setRetrying(true);
  try {
    QCoro::Task<> run = routine();
    co_await std::move(run);
  } catch (const std::exception&) {
    // The controller turns failures into a stage; nothing reaches here in practice.
  }
  setRetrying(false);
}

QCoro::Task<> bootstrapOf(QPointer<AuthController> auth) {
  if (auth) co_await auth->bootstrap();
}

}  // namespace

OfflineRetry::OfflineRetry(QObject* parent) : QObject(parent) {
  _timer.setInterval(defaultInterval);
  connect(&_timer, &QTimer::timeout, this, &OfflineRetry::retry);
}

void OfflineRetry::setInterval(int ms) {
  if (ms == _timer.interval()) return;
  _timer.setInterval(ms);
  emit intervalChanged();
}

void OfflineRetry::componentComplete() {
  if (!_routine) {
    QPointer<AuthController> auth = AppScope::of(this).auth();
    _routine = [auth] { return bootstrapOf(auth); };
  }
  _timer.start();
}

void OfflineRetry::retry() {
  if (_retrying || !_routine) return;
  runRetry(_routine, [self = QPointer<OfflineRetry>(this)](bool retrying) {
    if (self) self->_setRetrying(retrying);
  });
}

void OfflineRetry::_setRetrying(bool retrying) {
  if (_retrying == retrying) return;
  _retrying = retrying;
  emit retryingChanged();
}

}  // namespace velmo::client
