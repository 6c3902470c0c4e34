#pragma once
// A ConnectionController whose node list comes from a scripted backend, for the locations screen's
// UI tests and gallery scenes (the UI fixture's backend answers nothing). From QML it is the type
// NodeListFixture of `import VelmoLocationsTest`.

#include <QMap>
#include <QObject>
#include <QTemporaryDir>
#include <memory>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/settings.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/lib/core/vpn/connection_controller.hpp"
#include "client/tests/idle_vpn_engine.hpp"
#include "client/tests/scripted_peer.hpp"

namespace velmo::client::testing {

class NodeListFixture : public QObject {
  Q_OBJECT
  Q_PROPERTY(velmo::client::ConnectionController* connection READ connectionPointer CONSTANT)

 public:
  explicit NodeListFixture(QObject* parent = nullptr);
  ~NodeListFixture() override;

  [[nodiscard]] ConnectionController& connection() { return *_connection; }

  // Three nodes in this order: Germany, Nuremberg (with the proxy-core channel), Finland, Helsinki and
  // the Netherlands, Amsterdam (with it).
  Q_INVOKABLE void loadThreeNodes();
  Q_INVOKABLE void selectNode(const QString& code);

 private:
  [[nodiscard]] ConnectionController* connectionPointer() const { return _connection.get(); }

  QMap<QString, QString> _secrets;
  ScriptedPeer _peer;
  IdleVpnEngine _engine;
  std::unique_ptr<SecureStore> _store;
  std::unique_ptr<AppSettings> _settings;
  std::unique_ptr<ApiClient> _api;
  std::unique_ptr<ConnectionController> _connection;
};

// Registers NodeListFixture for QML, once.
void registerNodeListFixture();

}  // namespace velmo::client::testing
