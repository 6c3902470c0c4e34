/*
 * Plays a tunnel engine whose stages come from the test. Both starts go through _record(), which
 * logs the step and publishes the scripted status, while stop() counts the call and publishes a
 * default status. publish() changes currentStatus() at once but queues statusChanged, so the
 * calling step goes on before listeners hear of it.
 */
#include "client/tests/scripted_vpn_engine.hpp"

#include <QMetaObject>

namespace velmo::client::testing {

ScriptedVpnEngine::ScriptedVpnEngine(QObject* parent) : VpnEngine(parent) { qRegisterMetaType<VpnStatus>(); }

void ScriptedVpnEngine::publish(VpnStatus status) {
  if (status == _status || _disposed) return;
  _status = status;
  QMetaObject::invokeMethod(
      this,
      [this, status] {
        // Checked again on delivery, because dispose() may run after the signal was queued.
        if (!_disposed) emit statusChanged(status);
      },
      Qt::QueuedConnection);
}

QCoro::Task<bool> ScriptedVpnEngine::requestPermission() {
  if (!_permission) publish(VpnStatus{VpnStage::error, {}, {}, serviceUnavailableCode});
  co_return _permission;
}

void ScriptedVpnEngine::_record(const QString& step, const QString& nodeCode, VpnTransport transport) {
  _started.append(step);
  const std::optional<VpnStatus> outcome =
      _onStart ? _onStart(step) : std::optional(VpnStatus{VpnStage::connected, transport, nodeCode, {}});
  if (outcome) publish(*outcome);
}

QCoro::Task<> ScriptedVpnEngine::startWireGuard(WireGuardSpec spec) {
  const QString kind = spec.obfuscation ? QStringLiteral("amneziawg") : QStringLiteral("wireguard");
  _record(spec.nodeCode + u'/' + kind, spec.nodeCode, VpnTransport::wireguard);
  co_return;
}

QCoro::Task<> ScriptedVpnEngine::startXray(XraySpec spec) {
  const QString kind = spec.network == u"xhttp" ? QStringLiteral("xrayXhttp") : QStringLiteral("xrayTcp");
  _record(spec.nodeCode + u'/' + kind, spec.nodeCode, VpnTransport::xray);
  co_return;
}

QCoro::Task<> ScriptedVpnEngine::stop() {
  ++_stops;
  publish(VpnStatus{});
  co_return;
}

QCoro::Task<std::optional<VpnStats>> ScriptedVpnEngine::stats() { co_return _stats; }

QCoro::Task<> ScriptedVpnEngine::dispose() {
  _disposed = true;
  co_return;
}

QCoro::Task<std::optional<QString>> ScriptedVpnEngine::takeLaunchAction() {
  ++_launchActionsTaken;
  co_return std::exchange(_launchAction, std::nullopt);
}

}  // namespace velmo::client::testing
