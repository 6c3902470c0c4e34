#include "client/lib/features/shell/offline_retry.hpp"

#include <qcoro/qcorotask.h>
#include <functional>

#include "client/lib/app_scope.hpp"
#include "client/lib/core/auth_controller.hpp"

namespace velmo::client {

namespace {

// A free coroutine, because the screen may be gone when the check ends: `setRetrying` guards it.
QCoro::Task<> runRetry(QPointer<AuthController> auth, std::function<void(bool)> setRetrying) {
  setRetrying(true);
  try {
    co_await auth->bootstrap();
  } catch (const std::exception&) {
    // The controller turns failures into a stage; nothing reaches here in practice.
  }
  setRetrying(false);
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
  _auth = AppScope::of(this).auth();
  _timer.start();
}

void OfflineRetry::retry() {
  if (_retrying || !_auth) return;
  runRetry(_auth, [self = QPointer<OfflineRetry>(this)](bool retrying) {
    if (self) self->_setRetrying(retrying);
  });
}

void OfflineRetry::_setRetrying(bool retrying) {
  if (_retrying == retrying) return;
  _retrying = retrying;
  emit retryingChanged();
}

}  // namespace velmo::client
