#pragma once
// The objects behind the settings, devices and report screens for Qt Quick tests and gallery scenes: a
// scripted backend that signs in to an account with this computer and others as its devices, a recording
// engine, and the two controllers. Everything the backend and the engine were asked lands, in order, in
// `events`, so a test can check the order of steps across both.

#include <QMap>
#include <QObject>
#include <QQmlParserStatus>
#include <QStringList>
#include <memory>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/settings.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/lib/core/vpn/connection_controller.hpp"
#include "client/tests/recording_vpn_engine.hpp"
#include "client/tests/scripted_peer.hpp"

namespace velmo::client::testing {

class ScreensFixture : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  // Set before the objects are built.
  Q_PROPERTY(bool signedIn MEMBER _signedIn)
  Q_PROPERTY(int deviceLimit MEMBER _deviceLimit)
  // "normal", "fail" (the device list answers 503) or "hold" (it never answers).
  Q_PROPERTY(QString devices MEMBER _devicesMode)
  Q_PROPERTY(velmo::client::ApiClient* api READ api NOTIFY built)
  Q_PROPERTY(velmo::client::SecureStore* secureStore READ secureStore NOTIFY built)
  Q_PROPERTY(velmo::client::AuthController* auth READ auth NOTIFY built)
  Q_PROPERTY(velmo::client::ConnectionController* connection READ connection NOTIFY built)
  Q_PROPERTY(velmo::client::AppSettings* settings READ settings NOTIFY built)
  Q_PROPERTY(QStringList events READ events NOTIFY eventsChanged)
  Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

 public:
  static inline const QString ownDeviceId = QStringLiteral("this-pc");

  struct ScriptedDevice {
    QString id;
    QString name;
    QString platform;
    QString lastSeenAt;  // ISO 8601, empty when never connected
  };

  explicit ScreensFixture(QObject* parent = nullptr);
  ~ScreensFixture() override;

  [[nodiscard]] ApiClient* api() const { return _api.get(); }
  [[nodiscard]] SecureStore* secureStore() const { return _store.get(); }
  [[nodiscard]] AuthController* auth() const { return _auth.get(); }
  [[nodiscard]] ConnectionController* connection() const { return _connection.get(); }
  [[nodiscard]] AppSettings* settings() const { return _settings.get(); }
  [[nodiscard]] QStringList events() const { return _events; }
  // Signed in when asked to be (or signed out), once the backend's answers are in.
  [[nodiscard]] bool ready() const { return _ready; }

  // How many requests began with `start` ("PATCH /v1/devices/").
  Q_INVOKABLE [[nodiscard]] int requests(const QString& start) const;
  Q_INVOKABLE void clearEvents();
  // The saved language; an empty text clears it.
  Q_INVOKABLE void setSavedLanguage(const QString& language);
  Q_INVOKABLE void setDevicesMode(const QString& mode) { _devicesMode = mode; }

  void classBegin() override {}
  void componentComplete() override;

 signals:
  void built();
  void eventsChanged();
  void readyChanged();

 private:
  [[nodiscard]] std::optional<QByteArray> _answer(const QByteArray& request);
  void _note(const QString& event);

  bool _signedIn = true;
  int _deviceLimit = 5;
  QString _devicesMode = QStringLiteral("normal");
  bool _ready = false;
  QStringList _events;
  QList<ScriptedDevice> _devices;
  QMap<QString, QString> _secrets;
  std::unique_ptr<ScriptedPeer> _backend;
  std::unique_ptr<SecureStore> _store;
  std::unique_ptr<ApiClient> _api;
  std::unique_ptr<AppSettings> _settings;
  std::unique_ptr<RecordingVpnEngine> _engine;
  std::unique_ptr<ConnectionController> _connection;
  std::unique_ptr<AuthController> _auth;
};

}  // namespace velmo::client::testing
