#pragma once
// An engine whose tunnel outcomes the test decides: statuses are published as the service engine
// publishes them (changes only, after the publishing step), and each start answers as scripted. It puts
// the connection controller into stages a real service reaches only briefly, such as the switch to
// another transport.

#include <QList>
#include <functional>
#include <optional>

#include "client/lib/core/vpn/vpn_engine.hpp"

namespace velmo::client::testing {

class ScriptedVpnEngine final : public VpnEngine {
  Q_OBJECT

 public:
  // A start request in the plan's terms: "node-a/amneziawg", "node-a/wireguard", "node-a/xrayTcp", ...
  using StartScript = std::function<std::optional<VpnStatus>(const QString& step)>;

  explicit ScriptedVpnEngine(QObject* parent = nullptr);

  [[nodiscard]] VpnStatus currentStatus() const override { return _status; }
  QCoro::Task<bool> requestPermission() override;
  QCoro::Task<> startWireGuard(WireGuardSpec spec) override;
  QCoro::Task<> startXray(XraySpec spec) override;
  QCoro::Task<> stop() override;
  QCoro::Task<std::optional<VpnStats>> stats() override;
  QCoro::Task<> dispose() override;
  QCoro::Task<std::optional<QString>> takeLaunchAction() override;

  // Publishes `status` when it differs from the last one, delivered on the next turn of the event loop.
  void publish(VpnStatus status);
  void setPermission(bool granted) { _permission = granted; }
  // What a start publishes; none leaves the stage where the controller put it. By default a start
  // connects at once.
  void onStart(StartScript script) { _onStart = std::move(script); }
  void setStats(std::optional<VpnStats> stats) { _stats = stats; }
  // The action the next takeLaunchAction hands out, once.
  void setLaunchAction(std::optional<QString> action) { _launchAction = std::move(action); }

  [[nodiscard]] const QStringList& startedSteps() const { return _started; }
  [[nodiscard]] int stopsRequested() const { return _stops; }
  [[nodiscard]] int launchActionsTaken() const { return _launchActionsTaken; }

 private:
  void _record(const QString& step, const QString& nodeCode, VpnTransport transport);

  VpnStatus _status;
  bool _permission = true;
  StartScript _onStart;
  std::optional<VpnStats> _stats;
  std::optional<QString> _launchAction;
  QStringList _started;
  int _stops = 0;
  int _launchActionsTaken = 0;
  bool _disposed = false;
};

}  // namespace velmo::client::testing
