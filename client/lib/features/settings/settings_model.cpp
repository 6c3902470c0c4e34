/*
 * Joins the settings screen to the account, connection and settings objects. The getters read
 * those objects on demand and give neutral values until services are attached, either by the
 * constructor or from the AppScope at component completion. One changed signal covers all the
 * notifying properties, so a change anywhere makes the bindings read again. Deletion and sign-out
 * run as coroutines that share the busy flag, so only one of them runs at a time.
 */
#include "client/lib/features/settings/settings_model.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QUrl>
#include <exception>

#include "client/build_config.hpp"
#include "client/lib/app_scope.hpp"
#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/app_log.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/settings.hpp"
#include "client/lib/core/vpn/connection_controller.hpp"
#include "client/lib/core/vpn/detached_task.hpp"
#include "client/lib/features/settings/package_info.hpp"
#include "client/lib/features/settings/share_sheet.hpp"
#include "client/lib/features/shell/language_switch.hpp"
#include "client/lib/l10n/app_localizations.hpp"
#include "client/lib/l10n/language.hpp"
#include "client/lib/l10n/place_name.hpp"
#include "client/lib/ui/links.hpp"

using namespace Qt::Literals::StringLiterals;

namespace velmo::client {

namespace {

// The context must be the one named in the QT_TRANSLATE_NOOP marks below, or the marked texts
// would not be found at run time.
QString text(const char* source) { return QCoreApplication::translate("AppLocalizations", source); }

}  // namespace

SettingsModel::SettingsModel(QObject* parent)
    : QObject(parent), _systemLocales(systemPreferredLocales), _share(shareText) {
  // The texts made here (language and method names) follow a change of the installed catalog.
  QCoreApplication::instance()->installEventFilter(this);
}

SettingsModel::SettingsModel(Services services, QObject* parent) : SettingsModel(parent) {
  _attach(services);
}

void SettingsModel::componentComplete() {
  // Services given to the constructor win, and attaching a second time would connect each signal
  // twice.
  if (_services) return;
  const AppScope& scope = AppScope::of(this);
  _attach({*scope.api(), *scope.auth(), *scope.connection(), *scope.settings()});
}

void SettingsModel::_attach(Services services) {
  // The struct holds references and so can't be assigned; emplace constructs it in place.
  _services.emplace(services);
  connect(&services.auth, &AuthController::changed, this, &SettingsModel::changed);
  connect(&services.connection, &ConnectionController::changed, this, &SettingsModel::changed);
  connect(&services.settings, &AppSettings::changed, this, &SettingsModel::changed);
  emit changed();
}

bool SettingsModel::eventFilter(QObject* watched, QEvent* event) {
  // Qt sends this event to the application object when a translator is installed or removed. The
  // base class still gets the event, so nothing is swallowed for other receivers.
  if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange) emit changed();
  return QObject::eventFilter(watched, event);
}

bool SettingsModel::hasAccount() const { return _services && _services->auth.account().has_value(); }

QString SettingsModel::email() const {
  if (!_services) return QStringLiteral("—");
  const auto& account = _services->auth.account();
  return account ? account->email : QStringLiteral("—");
}

int SettingsModel::deviceCount() const {
  if (!_services) return 0;
  const auto& account = _services->auth.account();
  return account ? int(account->subscription.deviceCount) : 0;
}

int SettingsModel::deviceLimit() const {
  if (!_services) return 0;
  const auto& account = _services->auth.account();
  return account ? int(account->subscription.deviceLimit) : 0;
}

QString SettingsModel::savedLanguage() const {
  return _services ? _services->settings.language().value_or(QString()) : QString();
}

// Names the saved choice, not the active language, though the name is worded in the active
// language's catalog. With nothing saved the optional equals none of the three codes, so the
// system default text is returned.
QString SettingsModel::languageName() const {
  const std::optional<QString> saved = _services ? _services->settings.language() : std::nullopt;
  const AppLocalizations& catalog = lookupAppLocalizations(_language);
  if (saved == u"en") return catalog.languageNameEn();
  if (saved == u"ru") return catalog.languageNameRu();
  if (saved == u"uk") return catalog.languageNameUk();
  return text(QT_TRANSLATE_NOOP("AppLocalizations", "System default"));
}

QString SettingsModel::transportMode() const {
  return _services ? transportModeName(_services->connection.mode()) : QString();
}

QString SettingsModel::nowDetail() const {
  if (!_services) return {};
  const ConnectionController& connection = _services->connection;
  const std::optional<TunnelKind> kind = connection.activeKind();
  // A selected node alone is not enough: the row stays empty until the stage is connected and the
  // tunnel kind is known. Without a node the detail is just the method name, such as "WireGuard".
  if (connection.status().stage != VpnStage::connected || !kind) return {};
  QString detail = methodName(*kind);
  if (const auto& node = connection.selectedNode()) detail += u" · "_s + placeName(*node, _language);
  return detail;
}

QString SettingsModel::version() const { return packageVersionText(); }

QString SettingsModel::supportEmail() const { return QString::fromUtf8(build::supportEmail); }

void SettingsModel::setLanguage(const QString& language) {
  // An unsupported code is ignored and the current language stays, where LocationsViewModel would
  // fall back to English.
  if (language == _language || !isSupportedLanguage(language)) return;
  _language = language;
  emit changed();
}

void SettingsModel::_setBusy(bool busy) {
  _busy = busy;
  emit changed();
}

QString SettingsModel::methodName(TunnelKind kind) {
  switch (kind) {
    case TunnelKind::amneziawg:
      return QStringLiteral("AmneziaWG");
    case TunnelKind::wireguard:
      return QStringLiteral("WireGuard");
    case TunnelKind::xrayTcp:
      return text(QT_TRANSLATE_NOOP("AppLocalizations", "bypass channel (Reality)"));
    case TunnelKind::xrayXhttp:
      return text(QT_TRANSLATE_NOOP("AppLocalizations", "bypass channel (XHTTP)"));
  }
  // Reached only by a value outside the enumerators; with no default case the compiler can warn
  // when a new kind is not handled.
  return {};
}

QString SettingsModel::inviteText(const QString& language) {
  return text(QT_TRANSLATE_NOOP("AppLocalizations",
                                "I use velmo VPN — a simple, fast VPN. Download it and get access: ")) +
         sitePageUrl(QStringLiteral("/"), language).toString(QUrl::FullyEncoded);
}

void SettingsModel::chooseMode(const QString& mode) {
  if (!_services) return;
  const TransportMode chosen = transportModeFromName(mode);
  // Converting the mode back to its name and comparing rejects any string that is not exactly a
  // mode's own name, whatever mode the conversion chose for it.
  if (transportModeName(chosen) != mode) return;  // not one of the three names
  _services->connection.setMode(chosen);
}

void SettingsModel::chooseLanguage(const QVariant& choice) {
  if (!_services) return;
  // A dismissed dialog must be told apart from the empty string, which is a real choice and clears
  // the saved language.
  if (!choice.isValid() || choice.isNull()) return;  // dismissed
  const QString value = choice.toString();
  if (!value.isEmpty() && !isSupportedLanguage(value)) return;
  const std::optional<QString> chosen = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
  if (chosen == _services->settings.language()) return;
  _services->settings.setLanguage(chosen);
  // The backend is told a concrete language. For the system default, which is saved as no value,
  // it is resolved from the system's preferred locales.
  const QString told = chosen.value_or(resolveLanguage(_systemLocales()));
  // The language is a coroutine parameter and so is copied into the coroutine's frame. A lambda
  // capture would be destroyed with the temporary lambda while the request is still waiting.
  runDetached([](ApiClient& api, QString language) -> QCoro::Task<> { co_await api.updateLocale(language); }(
                                                       _services->api, told));
}

void SettingsModel::deleteAccount() { runDetached(deleteAccountTask()); }

void SettingsModel::signOut() { runDetached(signOutTask()); }

QCoro::Task<> SettingsModel::deleteAccountTask() {
  // A second tap, or a sign-out during a deletion, ends here without a signal.
  if (_busy || !_services) co_return;
  // The model can be destroyed while a step below is awaited; this pointer then turns null.
  QPointer<SettingsModel> self(this);
  // The copied references live in the coroutine's frame, so the later steps work without the
  // model. The services themselves must outlive the task.
  Services services = *_services;
  _setBusy(true);
  std::optional<QString> failure;
  // The steps share one try, so the first failure skips the rest: if the backend refuses the
  // deletion, the saved connection data is not forgotten and the user stays on the page.
  try {
    co_await services.connection.disconnect();
    co_await services.auth.deleteAccount();
    co_await services.connection.forgetSaved();
  } catch (const ApiException& refused) {
    // An ApiException's message is shown to the user as it is, while other exceptions are logged
    // by type and replaced by a general text.
    failure = refused.message();
  } catch (const std::exception& other) {
    AppLog::add(u"delete account failed: "_s + failureTypeName(other));
    failure = text(QT_TRANSLATE_NOOP(
        "AppLocalizations", "Could not delete the account. Check your internet connection and try again."));
  }
  // From here on members are used, which is only allowed while the model exists.
  if (!self) co_return;
  _setBusy(false);
  if (failure) {
    emit snack(*failure);
    co_return;
  }
  emit returnToRoot();
}

// Uses the same busy flag and lifetime guard as deletion, but a failed step is only logged: no
// snack is shown, and the pages close in any case while the model exists.
QCoro::Task<> SettingsModel::signOutTask() {
  if (_busy || !_services) co_return;
  QPointer<SettingsModel> self(this);
  Services services = *_services;
  _setBusy(true);
  // Each step runs even when the one before failed: a service that can't be reached must not keep the
  // user signed in, and a sign-out that can't reach the backend has wiped the sign-in all the same.
  try {
    co_await services.connection.disconnect();
  } catch (const std::exception& failure) {
    AppLog::add(u"sign-out disconnect failed: "_s + failureTypeName(failure));
  }
  try {
    co_await services.connection.forgetSaved();
  } catch (const std::exception& failure) {
    AppLog::add(u"sign-out forget failed: "_s + failureTypeName(failure));
  }
  try {
    co_await services.auth.logout();
  } catch (const std::exception& failure) {
    AppLog::add(u"logout failed: "_s + failureTypeName(failure));
  }
  if (!self) co_return;
  _setBusy(false);
  emit returnToRoot();
}

void SettingsModel::invite(QWindow* window, QRectF anchor) {
  const QString invitation = inviteText(_language);
  // A note is passed on only when the share function returns one; no value means there is nothing
  // to tell the user.
  if (std::optional<QString> note = _share(invitation, window, anchor)) emit snack(*note);
}

}  // namespace velmo::client
