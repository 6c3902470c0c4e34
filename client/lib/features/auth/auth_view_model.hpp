#pragma once
// What the sign-in screens' models share: the AuthController they show (the screen hands it over from
// AppScope), the UI language they localize its error in, and one `changed` for both and for every
// notification of the controller.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "client/lib/core/auth_controller.hpp"

namespace velmo::client {

class AppLocalizations;

class AuthViewModel : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(velmo::client::AuthController* auth READ auth WRITE setAuth NOTIFY changed)
  Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // The controller's error in the UI language; empty when it holds none.
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

 public:
  using QObject::QObject;

  [[nodiscard]] AuthController* auth() const { return _auth; }
  void setAuth(AuthController* auth);
  [[nodiscard]] const QString& language() const { return _language; }
  // A language without a catalog (an unset binding, say) counts as English, the fallback.
  void setLanguage(const QString& language);

  [[nodiscard]] bool busy() const { return _auth && _auth->busy(); }
  [[nodiscard]] QString errorText() const;

 signals:
  void changed();

 protected:
  [[nodiscard]] const AppLocalizations& catalog() const;

 private:
  QPointer<AuthController> _auth;
  QMetaObject::Connection _subscription;
  QString _language = QStringLiteral("en");
};

}  // namespace velmo::client
