#pragma once
// The objects behind the home screen, over a scripted backend and a scripted engine: a signed-in
// account, its nodes and the connection controller, with the steps that put them into the screen's
// states (connected with counters, switching transport, an error, a usage near its limit, ...).
// Shared by the view-model tests, the Qt Quick tests and the gallery scenes.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/settings.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/lib/core/vpn/connection_controller.hpp"
#include "client/tests/manual_clock.hpp"
#include "client/tests/scripted_peer.hpp"
#include "client/tests/scripted_vpn_engine.hpp"

namespace velmo::client::testing {

// An account's monthly allowance as the backend sends it.
struct UsageAnswer {
  qint64 usedBytes = 0;
  std::optional<qint64> limitBytes;
  bool limited = true;
  bool throttled = false;
  std::optional<qint64> throttleKbit = std::nullopt;
  std::optional<QString> resetsAt = std::nullopt;  // ISO 8601

  [[nodiscard]] QByteArray json() const;
};

class HomeFixture {
 public:
  static inline const QString deviceId = QStringLiteral("dev-1");

  // A node the backend lists; `amneziawg` adds the obfuscated kind before plain WireGuard.
  [[nodiscard]] static QByteArray node(const QString& code, const QString& country, const QString& city,
                                       bool amneziawg = false);
  // fi-1 offers AmneziaWG and WireGuard, de-1 WireGuard only.
  [[nodiscard]] static QByteArray helsinki() { return node("fi-1", "FI", "Helsinki", true); }
  [[nodiscard]] static QByteArray nuremberg() { return node("de-1", "DE", "Nuremberg"); }

  // Signed in to an account with `usage` (none: no usage record), its nodes not loaded yet.
  explicit HomeFixture(std::optional<UsageAnswer> usage = std::nullopt);
  ~HomeFixture();

  ScriptedPeer& backend() { return *_backend; }
  ApiClient& api() { return *_api; }
  SecureStore& store() { return *_store; }
  AppSettings& settings() { return *_settings; }
  AuthController& auth() { return *_auth; }
  ScriptedVpnEngine& engine() { return *_engine; }
  ConnectionController& connection() { return *_connection; }
  ManualClock& clock() { return *_clock; }
  [[nodiscard]] std::shared_ptr<ManualClock> sharedClock() const { return _clock; }

  // What the backend answers from now on; a request to a path whose answer is held waits for release().
  QList<QByteArray> nodes{helsinki(), nuremberg()};
  int nodesStatus = 200;
  bool holdNodes = false;
  QByteArray account;
  QByteArray seen = R"({"ip":"203.0.113.9","node":{"code":"fi-1"}})";
  bool holdSeen = false;
  void setUsage(const std::optional<UsageAnswer>& usage);

  // The node list loaded; fails the process when it does not load.
  void loadNodes();
  // The service reports a running tunnel through `code`, as after a restart of the app, and the next
  // counter poll reads `stats`.
  void showConnected(const QString& code, std::optional<VpnStats> stats = std::nullopt);
  // A connection to the fixed node `code` whose first kind the network blocks; the controller is
  // switching to the next kind when this returns.
  void showSwitchingTransport(const QString& code = QStringLiteral("fi-1"));
  // The service reports `stage` for `code` (error stages with their error code).
  void publish(VpnStage stage, std::optional<QString> code = std::nullopt,
               std::optional<QString> error = std::nullopt);
  // Runs the event loop until `condition` holds, failing the process after 5 seconds.
  static void waitFor(const std::function<bool()>& condition, const char* what);

 private:
  [[nodiscard]] std::optional<QByteArray> _answer(const QByteArray& request) const;

  QMap<QString, QString> _secrets;
  std::unique_ptr<ScriptedPeer> _backend;
  std::unique_ptr<SecureStore> _store;
  std::unique_ptr<ApiClient> _api;
  std::unique_ptr<AppSettings> _settings;
  std::unique_ptr<AuthController> _auth;
  std::unique_ptr<ScriptedVpnEngine> _engine;
  std::shared_ptr<ManualClock> _clock;
  std::unique_ptr<ConnectionController> _connection;
};

}  // namespace velmo::client::testing
