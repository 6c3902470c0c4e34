/*
 * Forwards the controller's notifications as its own and builds the error text on each read, so a
 * new language also translates an error already showing.
 */
#include "client/lib/features/auth/auth_view_model.hpp"

#include "client/lib/l10n/app_localizations.hpp"
#include "client/lib/l10n/language.hpp"

namespace velmo::client {

void AuthViewModel::setAuth(AuthController* auth) {
  if (auth == _auth) return;
  // Without this the previous controller would go on triggering changed.
  disconnect(_subscription);
  _auth = auth;
  if (_auth) _subscription = connect(_auth, &AuthController::changed, this, &AuthViewModel::changed);
  emit changed();
}

void AuthViewModel::setLanguage(const QString& language) {
  // Resolved before the comparison, so going from one unsupported language to another emits
  // nothing.
  const QString supported = isSupportedLanguage(language) ? language : QStringLiteral("en");
  if (supported == _language) return;
  _language = supported;
  emit changed();
}

const AppLocalizations& AuthViewModel::catalog() const { return lookupAppLocalizations(_language); }

QString AuthViewModel::errorText() const {
  if (!_auth || !_auth->error()) return {};
  return _auth->error()->localize(catalog());
}

}  // namespace velmo::client
