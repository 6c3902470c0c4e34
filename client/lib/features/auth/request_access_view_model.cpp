/*
 * Handles an access request from the typed address to its outcome. send checks the address, marks
 * the model as sending and starts a detached coroutine, which ends by setting the sent flag or an
 * error. The error is stored as a kind and worded only when read, in the language of that moment,
 * except for the backend's own message.
 */
#include "client/lib/features/auth/request_access_view_model.hpp"

#include <QPointer>

#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/vpn/detached_task.hpp"
#include "client/lib/l10n/app_localizations.hpp"

namespace velmo::client {

void RequestAccessViewModel::setEmail(const QString& email) {
  if (email == _email) return;
  _email = email;
  emit changed();
}

QString RequestAccessViewModel::sheetErrorText() const {
  if (!_error) return {};
  switch (_error->kind) {
    case SheetError::Kind::typo:
      return catalog().emailTypo();
    case SheetError::Kind::noConnection:
      return catalog().errorText(AppError::noServerConnection);
    case SheetError::Kind::backend:
      return _error->backendMessage;
  }
  return {};
}

bool RequestAccessViewModel::looksLikeEmail(const QString& trimmed) {
  return trimmed.contains(u'@') && trimmed.contains(u'.');
}

void RequestAccessViewModel::_setError(std::optional<SheetError> error) {
  _error = std::move(error);
  emit changed();
}

void RequestAccessViewModel::send() {
  if (_sending || _sent || !auth()) return;
  const QString address = _email.trimmed();
  if (!looksLikeEmail(address)) {
    _setError(SheetError{SheetError::Kind::typo, {}});
    return;
  }
  // Set before the task starts, so a second send during the wait returns early; the signal from
  // _setError announces this flag too.
  _sending = true;
  _setError(std::nullopt);
  runDetached(_send(address));
}

QCoro::Task<void> RequestAccessViewModel::_send(QString address) {
  // The sheet may be closed, and this model gone, by the time the answer comes.
  const QPointer<RequestAccessViewModel> self = this;
  std::optional<SheetError> failure;
  try {
    co_await auth()->requestAccess(address);
  } catch (const ApiException& refusal) {
    failure = SheetError{SheetError::Kind::backend, refusal.message()};
  } catch (const std::exception&) {
    // Any failure other than a backend refusal is shown as a missing connection.
    failure = SheetError{SheetError::Kind::noConnection, {}};
  }
  if (!self) co_return;
  _sending = false;
  // Both flags are settled before _setError emits, so listeners see them together with the error.
  _sent = !failure;
  _setError(std::move(failure));
}

}  // namespace velmo::client
