/*
 * Collects and sends a problem report. The services come from the constructor or, for QML, from
 * the scope at completion; send() then starts sendTask(), which takes meta(), reads the device id,
 * picks the newest log lines and awaits the API call. The outcome leaves as signals: changed()
 * around the sending state, snack() with the text to show and close() after a success. The
 * coroutine can outlive the model, so past its awaits it checks a QPointer before it touches a
 * member.
 */
#include "client/lib/features/support/report_model.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QSysInfo>
#include <QUrl>
#include <exception>

#include "client/build_config.hpp"
#include "client/lib/app_scope.hpp"
#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/app_log.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/device_platform.hpp"
#include "client/lib/core/settings.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/lib/core/vpn/connection_controller.hpp"
#include "client/lib/core/vpn/detached_task.hpp"
#include "client/lib/features/settings/package_info.hpp"
#include "client/lib/l10n/language.hpp"

namespace velmo::client {

namespace {

QString text(const char* source) { return QCoreApplication::translate("AppLocalizations", source); }

}  // namespace

ReportModel::ReportModel(QObject* parent) : QObject(parent) {}

ReportModel::ReportModel(Services services, QObject* parent) : QObject(parent) { _attach(services); }

void ReportModel::componentComplete() {
  // Services given to the constructor win, and no scope is looked up.
  if (_services) return;
  const AppScope& scope = AppScope::of(this);
  _attach({*scope.api(), *scope.secureStore(), *scope.auth(), *scope.connection(), *scope.settings()});
}

// emplace() builds in place; Services holds references, so it can't be assigned to.
void ReportModel::_attach(Services services) { _services.emplace(services); }

void ReportModel::setLanguage(const QString& language) {
  if (language == _language || !isSupportedLanguage(language)) return;
  _language = language;
  emit changed();
}

QStringList ReportModel::newestLines(const QStringList& lines) {
  // With 200 lines sliced(50) gives the last 150; an empty list comes back empty.
  return lines.size() <= maxLogLines ? lines : lines.sliced(lines.size() - maxLogLines);
}

JsonObject ReportModel::meta() const {
  // Dereferences _services unchecked, so a caller must have them attached; sendTask() tests this
  // first.
  const ConnectionController& connection = _services->connection;
  const AppSettings& settings = _services->settings;
  const std::optional<TunnelKind> kind = connection.activeKind();
  const auto& node = connection.selectedNode();
  const auto& account = _services->auth.account();
  QStringList bypass = settings.bypassCountries();
  // Sorting the local list makes the joined text independent of the stored order.
  bypass.sort();
  // Without an active tunnel kind, node or account the key stays and gets a default JsonValue. The
  // API address is cut to its host, and the bypassed apps go as a count.
  return JsonObject{
      {QStringLiteral("appVersion"), packageVersionText()},
      {QStringLiteral("platform"), devicePlatform()},
      {QStringLiteral("os"), QSysInfo::prettyProductName()},
      {QStringLiteral("language"), _language},
      {QStringLiteral("status"), vpnStageName(connection.status().stage)},
      {QStringLiteral("mode"), transportModeName(settings.transportMode())},
      {QStringLiteral("method"), kind ? JsonValue(tunnelKindName(*kind)) : JsonValue()},
      {QStringLiteral("node"), node ? JsonValue(node->code) : JsonValue()},
      {QStringLiteral("autoNode"), connection.autoNode()},
      {QStringLiteral("apiBase"), QUrl(_services->api.currentBase()).host()},
      {QStringLiteral("bypass"), bypass.join(u',')},
      {QStringLiteral("bypassApps"), int(settings.bypassApps().size())},
      {QStringLiteral("killSwitch"), settings.killSwitch()},
      {QStringLiteral("plan"), account ? JsonValue(account->subscription.plan) : JsonValue()},
  };
}

void ReportModel::send(const QString& message) { runDetached(sendTask(message)); }

QCoro::Task<> ReportModel::sendTask(QString message) {
  // Tested before the first await: a second press during a send ends here without a snack.
  if (_sending || !_services) co_return;
  QPointer<ReportModel> self(this);
  // Copied into the coroutine's frame, so the references can be used after the model is gone, as
  // long as the services themselves live.
  Services services = *_services;
  _sending = true;
  emit changed();
  // Taken before the first await, so it describes the state at the press; the log lines are read
  // later, once the device id is there.
  const JsonObject description = meta();
  std::optional<QString> shown;
  bool sent = false;
  try {
    const std::optional<QString> deviceId = co_await services.store.deviceId();
    const QStringList lines = newestLines(AppLog::lines());
    const QString reply = co_await services.api.sendReport(deviceId, lines, message, description);
    sent = true;
    shown = reply.isEmpty()
                ? text(QT_TRANSLATE_NOOP("AppLocalizations", "Thank you! Your message has been sent."))
                : reply;
  } catch (const ApiException& refused) {
    shown = refused.message();
  } catch (const std::exception& failure) {
    // Logs the failure's type, not its message.
    AppLog::add(QStringLiteral("report failed: ") + failureTypeName(failure));
    shown = text(QT_TRANSLATE_NOOP("AppLocalizations",
                                   "Couldn't send. Check your internet connection or write to ")) +
            QString::fromUtf8(build::supportEmail) + u'.';
  }
  if (!self) co_return;
  _sending = false;
  emit changed();
  // Each path that gets here has set `shown`. The text goes out before close().
  emit snack(*shown);
  if (sent) emit close();
}

}  // namespace velmo::client
