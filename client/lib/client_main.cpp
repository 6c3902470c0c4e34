/*
 * Starts the client inside a view supplied by the host. The privacy flag and the settings are read
 * first, because the root component and the request language depend on them. The store, the API
 * client, the engine and the controllers are then built in dependency order under one owner
 * object, and all but the engine are handed to the QML root as initial properties. Loading the
 * root comes last, and a root that fails to load ends the coroutine with an exception.
 */
#include "client/lib/client_main.hpp"

#include <QQmlEngine>
#include <QQuickView>
#include <QUrl>
#include <QVariantMap>
#include <memory>
#include <stdexcept>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/app_log.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/preferences.hpp"
#include "client/lib/core/settings.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/lib/core/vpn/connection_controller.hpp"
#include "client/lib/core/vpn/windows_vpn_engine.hpp"
#include "client/lib/features/shell/language_switch.hpp"
#include "client/lib/ui/fonts.hpp"

namespace velmo::client {

namespace {

// The long-lived objects, destroyed with the view in the reverse order of their creation, after the
// window's content (whose shell disposes the controllers and the API client first).
class ClientObjects : public QObject {
 public:
  using QObject::QObject;

  // The order of these members matters: they are destroyed from last to first, and objects further
  // down are constructed from the ones above them.
  std::unique_ptr<AppSettings> settings;
  std::unique_ptr<SecureStore> store;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<WindowsVpnEngine> engine;
  std::unique_ptr<ConnectionController> connection;
  std::unique_ptr<AuthController> auth;
};

QCoro::Task<bool> readPrivacyFlag() {
  try {
    co_return co_await PrivacyNotice::accepted();
  } catch (const PreferencesException&) {
    // Without a usable store the notice shows; accepting it then lasts for this run only.
    co_return false;
  }
}

}  // namespace

QUrl rootComponentUrl() { return QUrl(QStringLiteral("qrc:/Velmo/lib/features/shell/SolvaneApp.qml")); }

QCoro::Task<void> main(QQuickView& view, QStringList arguments) {
  Q_UNUSED(arguments);
  // The module "Velmo" lives in this library's resources.
  view.engine()->addImportPath(QStringLiteral("qrc:/"));
  installBundledFonts();

  const bool privacyAccepted = co_await readPrivacyFlag();
  // As a child of the view this is freed with it, even when a later step throws.
  auto* objects = new ClientObjects(&view);
  objects->settings = co_await AppSettings::load();
  co_await AppLog::restore();
  objects->store = std::make_unique<SecureStore>();
  objects->api = std::make_unique<ApiClient>(*objects->store);
  // Set before the controllers and the root exist, so that their first request already carries the
  // right accept-language header.
  objects->api->setRequestLanguage(activeLanguage(objects->settings->language(), systemPreferredLocales()));
  objects->engine = std::make_unique<WindowsVpnEngine>();
  objects->connection = std::make_unique<ConnectionController>(
      *objects->api, *objects->engine, *objects->settings, *objects->store,
      ConnectionController::Environment{.primaryApiBase = ApiClientOptions::fromBuild().bases.value(0)});
  objects->auth = std::make_unique<AuthController>(*objects->api, *objects->store);

  view.setTitle(QStringLiteral("velmo VPN"));
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  // Must come before setSource: the view applies initial properties while it creates the root
  // object.
  view.setInitialProperties({
      {QStringLiteral("secureStore"), QVariant::fromValue(objects->store.get())},
      {QStringLiteral("api"), QVariant::fromValue(objects->api.get())},
      {QStringLiteral("auth"), QVariant::fromValue(objects->auth.get())},
      {QStringLiteral("connection"), QVariant::fromValue(objects->connection.get())},
      {QStringLiteral("settings"), QVariant::fromValue(objects->settings.get())},
      {QStringLiteral("privacyAccepted"), privacyAccepted},
  });
  view.setSource(rootComponentUrl());
  // A qrc URL loads synchronously, so the status is already final here and needs no wait for a
  // signal.
  if (view.status() != QQuickView::Ready) {
    QStringList errors;
    for (const QQmlError& error : view.errors()) errors << error.toString();
    AppLog::add(QStringLiteral("root component failed: ") + errors.join(u"; "));
    throw std::runtime_error("the root component could not be created: " + errors.join(u"; ").toStdString());
  }
}

}  // namespace velmo::client
