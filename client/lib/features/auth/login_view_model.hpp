#pragma once
// The sign-in screen's logic: the code as the field shows it, whether "Sign in" is enabled, and the
// submit that Enter and the button share.

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "client/lib/features/auth/access_key.hpp"
#include "client/lib/features/auth/auth_view_model.hpp"

namespace velmo::client {

class LoginViewModel : public AuthViewModel {
  Q_OBJECT
  QML_ELEMENT
  // The field's text (already formatted by AccessKeyInputFormatter).
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
  Q_PROPERTY(bool complete READ complete NOTIFY changed)
  Q_PROPERTY(bool canSignIn READ canSignIn NOTIFY changed)

 public:
  using AuthViewModel::AuthViewModel;

  [[nodiscard]] const QString& code() const { return _code; }
  void setCode(const QString& code);
  [[nodiscard]] bool complete() const { return isCompleteAccessKey(_code); }
  [[nodiscard]] bool canSignIn() const { return auth() && !busy() && complete(); }

  // Signs in with the code as shown (grouped, with dashes) when it is complete. Also does nothing while
  // a sign-in runs: Enter reaches here past the disabled button, and a second sign-in running beside the
  // first could register this computer twice.
  Q_INVOKABLE void submit();

 private:
  QString _code;
};

}  // namespace velmo::client
