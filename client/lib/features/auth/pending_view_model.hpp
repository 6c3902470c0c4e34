#pragma once
// The pending-approval screen's logic: the explanation with the account's address, "Check status" with
// its snack bar, "Sign out", and an approval check each time the application becomes active again.
// It lives as long as the screen, so it is registered for the application's state exactly that long.

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "client/lib/features/auth/auth_view_model.hpp"

namespace velmo::client {

class PendingViewModel : public AuthViewModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString explanation READ explanation NOTIFY changed)

 public:
  explicit PendingViewModel(QObject* parent = nullptr);

  [[nodiscard]] QString explanation() const;

  // Waits for the check; when the account is still not approved, asks for the snack bar.
  Q_INVOKABLE void check();
  Q_INVOKABLE void signOut();

 signals:
  void snackBarRequested(const QString& text);

 private:
  QCoro::Task<void> _check();
  void _onApplicationState(Qt::ApplicationState state);

  Qt::ApplicationState _applicationState = Qt::ApplicationActive;
};

}  // namespace velmo::client
