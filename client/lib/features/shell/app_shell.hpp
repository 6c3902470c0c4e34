#pragma once
// What the root component does beside its layout: starts the sign-in check once, keeps the language
// current, holds the privacy gate and, when the window's content goes, disposes the controllers and
// the API client in that order.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "client/lib/features/shell/language_switch.hpp"

namespace velmo::client {

class ApiClient;
class AuthController;
class ConnectionController;

class AppShell : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  // Starts as given; becomes true when the notice is accepted and never false again during a run.
  Q_PROPERTY(bool privacyAccepted READ privacyAccepted WRITE setPrivacyAccepted NOTIFY privacyAcceptedChanged)
  Q_PROPERTY(QString language READ language NOTIFY languageChanged)

 public:
  explicit AppShell(QObject* parent = nullptr);
  ~AppShell() override;

  [[nodiscard]] bool privacyAccepted() const { return _privacyAccepted; }
  void setPrivacyAccepted(bool accepted);
  [[nodiscard]] QString language() const { return _language ? _language->language() : QString(); }

  // Stores the acceptance without waiting for it and lifts the gate.
  Q_INVOKABLE void acceptPrivacy();

  void classBegin() override {}
  void componentComplete() override;

 signals:
  void privacyAcceptedChanged();
  void languageChanged();

 private:
  bool _privacyAccepted = false;
  bool _started = false;
  // Taken from the scope at the start: the scope itself is gone by the time the shell is torn down.
  QPointer<ApiClient> _api;
  QPointer<AuthController> _auth;
  QPointer<ConnectionController> _connection;
  std::unique_ptr<LanguageSwitch> _language;
};

}  // namespace velmo::client
