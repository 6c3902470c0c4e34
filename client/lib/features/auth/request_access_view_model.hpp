#pragma once
// The request-access sheet's logic: the e-mail check, sending the request and what the sheet shows
// afterwards. It lives as long as the sheet is open, so a reopened sheet starts with an empty form.

#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "client/lib/features/auth/auth_view_model.hpp"

namespace velmo::client {

class RequestAccessViewModel : public AuthViewModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
  Q_PROPERTY(bool sending READ sending NOTIFY changed)
  Q_PROPERTY(bool sent READ sent NOTIFY changed)
  // The message under the field; empty when there is none.
  Q_PROPERTY(QString sheetErrorText READ sheetErrorText NOTIFY changed)

 public:
  using AuthViewModel::AuthViewModel;

  [[nodiscard]] const QString& email() const { return _email; }
  void setEmail(const QString& email);
  [[nodiscard]] bool sending() const { return _sending; }
  [[nodiscard]] bool sent() const { return _sent; }
  [[nodiscard]] QString sheetErrorText() const;

  // Whether the address passes the sheet's check: it holds "@" and "." anywhere, in any order.
  [[nodiscard]] static bool looksLikeEmail(const QString& trimmed);

  // Enter in the field and "Send request" both come here; a request already on its way is not sent
  // again.
  Q_INVOKABLE void send();

 private:
  QCoro::Task<void> _send(QString address);

  // The sheet's error as a kind, so that it follows a language change while the sheet is open.
  struct SheetError {
    enum class Kind { typo, noConnection, backend } kind;
    QString backendMessage;
  };
  void _setError(std::optional<SheetError> error);

  QString _email;
  bool _sending = false;
  bool _sent = false;
  std::optional<SheetError> _error;
};

}  // namespace velmo::client
