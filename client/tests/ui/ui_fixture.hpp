#pragma once
// The client's long-lived objects built offline for UI tests and gallery scenes: real AppSettings on a
// temporary preferences folder, a SecureStore in memory, an ApiClient whose endpoints refuse (or, when
// `stalled`, accept and never answer), a WindowsVpnEngine on a scripted control API that reports
// "disconnected", and the two controllers. States are put in place through the controllers' own
// setters (`auth()._set(...)`); from QML through the invokables below.

#include <QMap>
#include <QQmlParserStatus>
#include <QTcpServer>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/settings.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/lib/core/vpn/connection_controller.hpp"
#include "client/lib/core/vpn/windows_vpn_engine.hpp"
#include "client/tests/scripted_control_api.hpp"

namespace velmo::client::testing {

class UiFixture : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  // Set before the objects are built (in QML: as the fixture's property).
  Q_PROPERTY(bool stalled MEMBER _stalled)
  Q_PROPERTY(velmo::client::ApiClient* api READ apiPointer NOTIFY built)
  Q_PROPERTY(velmo::client::SecureStore* secureStore READ storePointer NOTIFY built)
  Q_PROPERTY(velmo::client::AuthController* auth READ authPointer NOTIFY built)
  Q_PROPERTY(velmo::client::ConnectionController* connection READ connectionPointer NOTIFY built)
  Q_PROPERTY(velmo::client::AppSettings* settings READ settingsPointer NOTIFY built)

 public:
  struct Options {
    // The backend accepts connections and never answers, so a sign-in check runs until the test ends.
    bool stalled = false;
    std::optional<QString> language = std::nullopt;
  };

  // For QML: the objects are built when the fixture's properties are set.
  explicit UiFixture(QObject* parent = nullptr);
  explicit UiFixture(Options options, QObject* parent = nullptr);
  ~UiFixture() override;

  [[nodiscard]] ApiClient& api() { return *_api; }
  [[nodiscard]] SecureStore& secureStore() { return *_store; }
  [[nodiscard]] AuthController& auth() { return *_auth; }
  [[nodiscard]] ConnectionController& connection() { return *_connection; }
  [[nodiscard]] AppSettings& settings() { return *_settings; }
  [[nodiscard]] ScriptedControlApi& service() { return _service; }
  [[nodiscard]] QMap<QString, QString>& secrets() { return _secrets; }

  // The stage (an AuthStage value) as the controller would set it, without busy or error.
  Q_INVOKABLE void setStage(int stage);
  // The saved language setting; an empty text clears it.
  Q_INVOKABLE void setLanguage(const QString& language);
  // The catalog of `language` for the engine of `context` (any object created by a QML engine).
  Q_INVOKABLE void useCatalog(const QString& language, QObject* context);
  Q_INVOKABLE [[nodiscard]] QString requestLanguage() const { return _api->requestLanguage(); }
  // The privacy-notice flag as stored.
  Q_INVOKABLE [[nodiscard]] bool storedPrivacyFlag() const;
  // How many connections the stalled backend has accepted: one per endpoint attempt.
  Q_INVOKABLE [[nodiscard]] int backendConnections() const { return _backendConnections; }
  // The web and mail links the screens handed to the system while the fixture lived; none is opened.
  Q_INVOKABLE [[nodiscard]] QStringList openedLinks() const { return _openedLinks; }
  Q_INVOKABLE void _recordLink(const QUrl& link) { _openedLinks << link.toString(); }

  void classBegin() override {}
  void componentComplete() override { _build(); }

 signals:
  void built();

 private:
  void _build();
  [[nodiscard]] ApiClient* apiPointer() const { return _api.get(); }
  [[nodiscard]] SecureStore* storePointer() const { return _store.get(); }
  [[nodiscard]] AuthController* authPointer() const { return _auth.get(); }
  [[nodiscard]] ConnectionController* connectionPointer() const { return _connection.get(); }
  [[nodiscard]] AppSettings* settingsPointer() const { return _settings.get(); }

  bool _stalled = false;
  std::optional<QString> _initialLanguage;
  QTemporaryDir _preferences;
  QTemporaryDir _serviceData;
  QMap<QString, QString> _secrets;
  ScriptedControlApi _service;
  QTcpServer _backend;
  int _backendConnections = 0;
  QStringList _openedLinks;

  std::unique_ptr<AppSettings> _settings;
  std::unique_ptr<SecureStore> _store;
  std::unique_ptr<ApiClient> _api;
  std::unique_ptr<WindowsVpnEngine> _engine;
  std::unique_ptr<ConnectionController> _connection;
  std::unique_ptr<AuthController> _auth;
};

}  // namespace velmo::client::testing
