#pragma once
// The one object through which the screens see and drive the tunnel: the node list, fixed or automatic
// node choice, the transport mode, connect and disconnect with failover across tunnel kinds and nodes,
// the stage, the error to show, the counters and the connection check.

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "client/lib/core/api/models.hpp"
#include "client/lib/core/settings.hpp"
#include "client/lib/core/vpn/controller_clock.hpp"
#include "client/lib/core/vpn/node_memory.hpp"
#include "client/lib/core/vpn/node_ranking.hpp"
#include "client/lib/core/vpn/vpn_engine.hpp"
#include "client/lib/l10n/user_message.hpp"

namespace velmo::client {

class ApiClient;
class SecureStore;

struct ConnectionCheck {
  bool ok = false;
  std::optional<VpnNode> node;
  std::optional<QString> ip;
  std::optional<qint64> ms;
};

[[nodiscard]] AppError appErrorFromCode(const QString& code);

class ConnectionController : public QObject {
  Q_OBJECT

 public:
  using ProbeRoutine = std::function<QCoro::Task<std::optional<std::chrono::milliseconds>>(QUrl)>;

  static constexpr std::chrono::milliseconds proxyStepLimit{20000};
  static constexpr std::chrono::milliseconds wireGuardStepLimit{25000};
  static constexpr std::chrono::milliseconds statsPeriod{2000};
  static constexpr qint64 stallWindowMs = 12000;
  static constexpr qint64 stallHistoryMs = 10000;
  static constexpr qint64 stallMinSent = 1500;
  static constexpr qint64 stallMaxReceived = 200;
  static constexpr int plainWireGuardMtu = 1420;
  static inline const QString proxyTunnelNetwork = QStringLiteral("172.19.0.0/30");

  // What the controller takes from its surroundings besides its collaborators; tests replace them.
  struct Environment {
    std::shared_ptr<ControllerClock> clock = ControllerClock::system();
    ProbeRoutine probe = [](QUrl url) { return probeNode(std::move(url)); };
    // The primary backend endpoint; the proxy core's channel check downloads "/v1/probe" from it.
    QString primaryApiBase;
  };

  ConnectionController(ApiClient& api, VpnEngine& engine, AppSettings& settings, SecureStore& store,
                       Environment environment, QObject* parent = nullptr);
  ~ConnectionController() override;

  [[nodiscard]] const VpnStatus& status() const { return _status; }
  [[nodiscard]] const std::optional<UserMessage>& message() const { return _message; }
  [[nodiscard]] const std::optional<VpnNode>& selectedNode() const { return _selectedNode; }
  [[nodiscard]] const std::vector<VpnNode>& nodes() const { return _nodes; }
  [[nodiscard]] const QString& dns() const { return _dns; }
  [[nodiscard]] bool autoNode() const { return _autoNode; }
  [[nodiscard]] const std::optional<VpnStats>& stats() const { return _stats; }
  [[nodiscard]] TransportMode mode() const;
  [[nodiscard]] std::optional<TunnelKind> activeKind() const;

  QCoro::Task<> connect();
  QCoro::Task<> disconnect();
  QCoro::Task<> toggle();
  QCoro::Task<> loadNodes();
  void selectNode(const VpnNode& node);
  void selectAuto();
  void setMode(TransportMode mode);
  QCoro::Task<> handleLaunchAction();
  QCoro::Task<> forgetSaved();
  QCoro::Task<std::optional<ConnectionCheck>> check();
  void dispose();

 signals:
  void changed();

 private:
  struct Step {
    TunnelKind kind;
    VpnNode node;
  };

  void _notify() { emit changed(); }
  void _onStatus(const VpnStatus& status);
  [[nodiscard]] std::vector<Step> _planOf(const std::vector<VpnNode>& candidates,
                                          const std::optional<LastGood>& last) const;
  QCoro::Task<std::vector<VpnNode>> _rankNodes(std::vector<VpnNode> nodes, std::optional<QString> lastCode);
  [[nodiscard]] bool _hasLaterStep() const { return _stepIndex + 1 < static_cast<qsizetype>(_plan.size()); }
  [[nodiscard]] const VpnNode* _nodeWithCode(const QString& code) const;
  // Ends an attempt that has no tunnel to show for it; a tunnel an earlier step asked for is stopped
  // so that the service's kill-switch block does not outlive the attempt.
  void _endAttempt(UserMessage message);

  QCoro::Task<> _startStep();
  QCoro::Task<> _nextStep();
  QCoro::Task<DeviceConfig> _configFor(VpnNode node);
  QCoro::Task<> _prefetchConfigs();
  QCoro::Task<> _startTunnel(const Step& step, const DeviceConfig& config);
  QCoro::Task<> _startWireGuard(DeviceConfig config, std::optional<AmneziaWgParams> amneziawg);
  QCoro::Task<> _startXray(DeviceConfig config, bool xhttp);
  QCoro::Task<LanRoutes> _routes(QStringList tunnel);
  void _startStatsPolling();
  void _stopStatsPolling();
  QCoro::Task<> _pollStats();
  void _checkStall(const std::optional<VpnStats>& stats, qint64 time);

  ApiClient& _api;
  VpnEngine& _engine;
  AppSettings& _settings;
  SecureStore& _store;
  Environment _environment;
  NodeMemory _memory;

  VpnStatus _status;
  std::optional<UserMessage> _message;
  std::optional<VpnNode> _selectedNode;
  std::vector<VpnNode> _nodes;
  QString _dns = QStringLiteral("10.7.0.1");
  bool _autoNode = true;
  std::optional<VpnStats> _stats;

  bool _active = false;
  bool _tunnelRequested = false;  // a start command of this attempt reached the engine
  std::vector<Step> _plan;
  qsizetype _stepIndex = 0;
  quint64 _generation = 0;
  QHash<QString, DeviceConfig> _configCache;
  struct StallSample {
    qint64 time;
    qint64 bytesIn;
    qint64 bytesOut;
  };
  std::vector<StallSample> _stallSamples;
  std::unique_ptr<ControllerClock::Timer> _stepTimer;
  std::unique_ptr<ControllerClock::Timer> _statsTimer;
  QMetaObject::Connection _statusSubscription;
  bool _disposed = false;
};

}  // namespace velmo::client
