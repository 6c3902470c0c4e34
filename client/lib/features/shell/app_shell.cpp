#include "client/lib/features/shell/app_shell.hpp"

#include <QQmlEngine>

#include "client/lib/app_scope.hpp"
#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/settings.hpp"
#include "client/lib/core/vpn/connection_controller.hpp"
#include "client/lib/core/vpn/detached_task.hpp"

namespace velmo::client {

AppShell::AppShell(QObject* parent) : QObject(parent) {}

AppShell::~AppShell() {
  // The screens are gone with the window's content; what they started ends with the objects.
  if (_connection) _connection->dispose();
  if (_auth) _auth->dispose();
  if (_api) _api->dispose();
}

void AppShell::setPrivacyAccepted(bool accepted) {
  if (_privacyAccepted || !accepted) return;
  _privacyAccepted = true;
  emit privacyAcceptedChanged();
}

void AppShell::acceptPrivacy() {
  // If the write fails the notice simply shows again at the next start.
  runDetached(PrivacyNotice::accept());
  setPrivacyAccepted(true);
}

void AppShell::componentComplete() {
  if (_started) return;
  _started = true;
  AppScope& scope = AppScope::of(this);
  _api = scope.api();
  _auth = scope.auth();
  _connection = scope.connection();
  _language = std::make_unique<LanguageSwitch>(*scope.settings(), *scope.api(), qmlEngine(this));
  connect(_language.get(), &LanguageSwitch::languageChanged, this, &AppShell::languageChanged);
  // Runs behind the privacy notice too, so the stage is known by the time the notice is accepted.
  runDetached(scope.auth()->bootstrap());
}

}  // namespace velmo::client
