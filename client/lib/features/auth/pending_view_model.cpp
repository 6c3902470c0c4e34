#include "client/lib/features/auth/pending_view_model.hpp"

#include <QGuiApplication>
#include <QPointer>

#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/app_log.hpp"
#include "client/lib/core/vpn/detached_task.hpp"
#include "client/lib/l10n/app_localizations.hpp"

namespace velmo::client {

PendingViewModel::PendingViewModel(QObject* parent) : AuthViewModel(parent) {
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    _applicationState = application->applicationState();
    connect(application, &QGuiApplication::applicationStateChanged, this,
            &PendingViewModel::_onApplicationState);
  }
}

QString PendingViewModel::explanation() const {
  const AppLocalizations& texts = catalog();
  QString address;
  if (auth() && auth()->account()) address = auth()->account()->email;
  if (address.isEmpty()) address = texts.pendingYourEmail();
  return texts.pendingTextPrefix() + address + texts.pendingTextSuffix();
}

void PendingViewModel::check() {
  if (!auth() || busy()) return;
  runDetached(_check());
}

QCoro::Task<void> PendingViewModel::_check() {
  const QPointer<PendingViewModel> self = this;
  const bool approved = co_await auth()->checkApproval();
  // Gone with its screen: the approval has already replaced it, or a late "no" has nobody to tell.
  if (!self || approved) co_return;
  emit snackBarRequested(catalog().noChangeYet());
}

void PendingViewModel::signOut() {
  if (!auth() || busy()) return;
  runDetached([](QPointer<AuthController> auth) -> QCoro::Task<void> {
    try {
      co_await auth->logout();
    } catch (const std::exception& failure) {
      // Without a reachable endpoint the store is wiped already and the stage stays; the next start
      // finds no sign-in.
      AppLog::add(QStringLiteral("logout failed: ") + failureTypeName(failure));
    }
  }(auth()));
}

void PendingViewModel::_onApplicationState(Qt::ApplicationState state) {
  const bool resumed = state == Qt::ApplicationActive && _applicationState != Qt::ApplicationActive;
  _applicationState = state;
  // Shows nothing itself: the result comes through the controller's stage and error. A check that is
  // still running is not doubled (two could both register this computer once approved).
  if (resumed && auth() && !busy() && auth()->stage() == AuthStage::pendingApproval)
    runDetached([](QPointer<AuthController> auth) -> QCoro::Task<void> {
      co_await auth->checkApproval();
    }(auth()));
}

}  // namespace velmo::client
