// The controller's attempt, step by step: configuration, tunnel start, step limits, failover to the
// next kind or node, the counter poll and the stall rule.

#include <QPointer>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/app_log.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/lib/core/vpn/bypass.hpp"
#include "client/lib/core/vpn/connection_controller.hpp"
#include "client/lib/core/vpn/detached_task.hpp"

namespace velmo::client {

using namespace Qt::Literals::StringLiterals;

// Runs the step at _stepIndex: fetches its configuration, sets its time limit and asks the engine
// for the tunnel. It returns once the start has been requested; whether the tunnel comes up is
// learned later in _onStatus.
QCoro::Task<> ConnectionController::_startStep() {
  // A copy, because a new connect can replace _plan during the waits below.
  const Step step = _plan[_stepIndex];
  // Each step takes a new number, which makes the waits and the timer of earlier steps stale. If
  // step 5 is waiting when step 6 begins, it resumes, sees that 5 is not the current number and
  // stops.
  const quint64 generation = ++_generation;
  _stepTimer.reset();
  _stallSamples.clear();
  _selectedNode = step.node;
  QPointer<ConnectionController> alive(this);

  std::optional<DeviceConfig> config;
  std::optional<UserMessage> failure;
  try {
    config = co_await _configFor(step.node);
  } catch (const ApiException& error) {
    AppLog::add(
        u"config %1 failed: http %2 %3"_s.arg(step.node.code).arg(error.statusCode()).arg(error.error()));
    failure = UserMessage::fromText(error.message());
  } catch (const std::exception& error) {
    AppLog::add(u"config %1 failed: %2"_s.arg(step.node.code, exceptionTypeName(error)));
    failure = UserMessage::fromError(AppError::connectFailed, _describe(error));
  }
  if (!alive) co_return;
  // A node whose configuration can't be had costs only its step as long as another follows;
  // otherwise its message ends the attempt.
  if (failure) {
    if (_hasLaterStep())
      co_await _nextStep();
    else
      _endAttempt(*failure);
    co_return;
  }
  if (generation != _generation || !_active) co_return;  // a newer step or a disconnect overtook this one
  // Done on the first step only, while no tunnel of this attempt has been requested yet. The wait
  // is long enough for a disconnect, hence the second check.
  if (_stepIndex == 0) {
    co_await _prefetchConfigs();
    if (!alive || generation != _generation || !_active) co_return;
  }

  AppLog::add(u"step %1/%2 node=%3 kind=%4"_s.arg(_stepIndex + 1)
                  .arg(_plan.size())
                  .arg(step.node.code, tunnelKindName(step.kind)));
  // The last step gets no limit, as there is nothing to switch to. Proxy kinds have 20 seconds and
  // WireGuard kinds 25.
  if (_hasLaterStep()) {
    const std::chrono::milliseconds limit = isProxyCoreKind(step.kind) ? proxyStepLimit : wireGuardStepLimit;
    _stepTimer = _environment.clock->start(limit, false, [this, generation, limit, step] {
      // The timer may fire after the step was replaced, cancelled or connected, and must not move
      // the plan on then.
      if (generation != _generation || !_active || _status.stage == VpnStage::connected) return;
      AppLog::add(u"timeout %1s node=%2 kind=%3"_s.arg(limit.count() / 1000)
                      .arg(step.node.code, tunnelKindName(step.kind)));
      runDetached(_nextStep());
    });
  }

  std::optional<QString> startFailure;
  try {
    co_await _startTunnel(step, *config);
  } catch (const std::exception& error) {
    // A step whose tunnel could not even be asked for (a bad address in the routes) ends here; waiting
    // for a limit that the last step does not have would leave the attempt hanging.
    if (_stepIndex == 0 || !alive) throw;  // the first step's failure ends connect with its message
    AppLog::add(u"step %1 failed: %2"_s.arg(_stepIndex + 1).arg(exceptionTypeName(error)));
    startFailure = _describe(error);
  }
  // A start that did not throw is finished here, and the engine's statuses take over.
  if (!startFailure || !alive || generation != _generation || !_active) co_return;
  if (_hasLaterStep())
    co_await _nextStep();
  else
    _endAttempt(UserMessage::fromError(AppError::connectFailed, *startFailure));
}

// Both references point into the frame of _startStep, which waits for this call, so they stay
// valid throughout. The kind's parameters come from the fetched configuration's node, not from the
// step's own copy.
QCoro::Task<> ConnectionController::_startTunnel(const Step& step, const DeviceConfig& config) {
  switch (step.kind) {
    case TunnelKind::amneziawg:
      co_await _startWireGuard(config, config.node.amneziawg);
      break;
    case TunnelKind::wireguard:
      co_await _startWireGuard(config, std::nullopt);
      break;
    case TunnelKind::xrayTcp:
      co_await _startXray(config, false);
      break;
    case TunnelKind::xrayXhttp:
      co_await _startXray(config, true);
      break;
  }
}

// Moves the attempt to the next step and runs it. Called on an error status, a passed limit, a
// stall, or a configuration or start failure; it does nothing once the attempt is over or at its
// last step.
QCoro::Task<> ConnectionController::_nextStep() {
  if (!_active || !_hasLaterStep()) co_return;
  const QString previousCode = _plan[_stepIndex].node.code;
  ++_stepIndex;
  const VpnNode& next = _plan[_stepIndex].node;
  // A node counts as failed only when the plan leaves it. In a plan A1, A2, B1 the move to A2
  // marks nothing and the move to B1 marks A. With a fixed node nothing is marked.
  if (_autoNode && next.code != previousCode) runDetached(_memory._markFailed(previousCode));
  // The counters of the tunnel being left must not feed the stall rule during the switch.
  _stopStatsPolling();
  _status = VpnStatus{VpnStage::switchingToFallback, {}, next.code, {}};
  _notify();
  co_await _startStep();
}

QCoro::Task<> ConnectionController::_prefetchConfigs() {
  // Once a tunnel has failed, the service blocks everything but its own traffic until the next start,
  // and the backend is out of reach with it: the later steps' configurations are fetched now, at once.
  std::vector<QCoro::Task<>> fetches;
  // The plan names a node once for each kind and the cache fills only as answers arrive, so this
  // set prevents a second request for the same node.
  QSet<QString> asked;
  for (const Step& step : _plan) {
    if (_configCache.contains(step.node.code) || asked.contains(step.node.code)) continue;
    asked.insert(step.node.code);
    // The lambda captures nothing: captures would die with the temporary lambda while the
    // coroutine still runs, but parameters live in the coroutine's own frame.
    fetches.push_back([](ConnectionController* self, VpnNode node) -> QCoro::Task<> {
      try {
        (void)co_await self->_configFor(std::move(node));
      } catch (const std::exception&) {
        // Its own step asks again and reports the failure there.
      }
    }(this, step.node));
  }
  for (QCoro::Task<>& fetch : fetches) co_await std::move(fetch);
}

// Returns the node's configuration from the cache or the backend, so that the kinds of one node
// share one request. Throws when no device id is stored or a request or store write fails, and
// caches nothing then.
QCoro::Task<DeviceConfig> ConnectionController::_configFor(VpnNode node) {
  if (const auto cached = _configCache.constFind(node.code); cached != _configCache.constEnd())
    co_return *cached;
  const std::optional<QString> deviceId = co_await _store.deviceId();
  if (!deviceId) throw std::runtime_error("no device id is stored");
  // connect empties the cache, so this is true until the attempt has its first configuration. The
  // device's values are saved from that one alone, and the prefetch that follows does not write
  // them again.
  const bool firstOfAttempt = _configCache.isEmpty();
  DeviceConfig config = co_await _api.deviceConfig(*deviceId, node.code);
  if (firstOfAttempt) {
    co_await _store.setPresharedKey(config.presharedKey);
    co_await _store.setXrayUuid(config.xrayUuid);
    co_await _store.setAddressV4(config.device.ipv4);
    co_await _store.setAddressV6(config.device.ipv6);
  }
  _configCache.insert(node.code, config);
  co_return config;
}

// Builds the spec for both WireGuard kinds; an empty `amneziawg` selects the plain values.
QCoro::Task<> ConnectionController::_startWireGuard(DeviceConfig config,
                                                    std::optional<AmneziaWgParams> amneziawg) {
  QPointer<ConnectionController> alive(this);
  const std::optional<QString> privateKey = co_await _store.wgPrivateKey();
  if (!alive) co_return;
  if (!privateKey) {
    _message = UserMessage::fromError(AppError::privateKeyMissing);
    // Ends the attempt: the step's timer may still fire, but its callback does nothing once this
    // flag is down.
    _active = false;
    if (_tunnelRequested) runDetached(_engine.stop());
    _notify();
    co_return;
  }
  WireGuardSpec spec;
  spec.privateKey = *privateKey;
  // Each address falls back by itself: parameters with an IPv4 address but no IPv6 one give their
  // own IPv4 and the device's IPv6.
  spec.addressV4 = amneziawg && amneziawg->ipv4 ? *amneziawg->ipv4 : config.device.ipv4;
  spec.addressV6 = amneziawg && amneziawg->ipv6 ? *amneziawg->ipv6 : config.device.ipv6;
  spec.dns = _dns;
  spec.peerPublicKey = amneziawg ? amneziawg->publicKey : config.node.wireguard.publicKey;
  spec.presharedKey = config.presharedKey;
  spec.endpoint = amneziawg ? amneziawg->endpoint : config.node.wireguard.endpoint;
  spec.nodeCode = config.node.code;
  spec.mtu = amneziawg ? static_cast<int>(amneziawg->mtu) : plainWireGuardMtu;
  if (amneziawg) spec.obfuscation = amneziawg->obfuscation();
  const QStringList tunnel{spec.addressV4 + u"/16"_s, spec.dns + u"/32"_s};
  spec.routes = co_await _routes(tunnel);
  if (!alive) co_return;
  spec.disallowedApps = _settings.bypassApps();
  spec.killSwitch = _settings.killSwitch();
  // Set just before the request, after the steps that can still fail without the engine having
  // been asked, so _endAttempt knows whether there is something to stop.
  _tunnelRequested = true;
  co_await _engine.startWireGuard(std::move(spec));
}

QCoro::Task<> ConnectionController::_startXray(DeviceConfig config, bool xhttp) {
  QPointer<ConnectionController> alive(this);
  if (!config.node.xray) {
    // An earlier step gives way at its limit; the last step has none, so it ends the attempt here.
    if (_hasLaterStep()) {
      _message = UserMessage::fromError(AppError::fallbackUnavailable);
      _notify();
    } else {
      _endAttempt(UserMessage::fromError(AppError::fallbackUnavailable));
    }
    co_return;
  }
  // The reference points into `config`, which was passed by value and so lives in this coroutine
  // across the wait below.
  const XrayParams& params = *config.node.xray;
  XraySpec spec;
  spec.uuid = config.xrayUuid;
  spec.endpoint = params.endpoint;
  spec.publicKey = params.publicKey;
  spec.shortId = params.shortId;
  spec.sni = params.sni;
  spec.flow = params.flow;
  spec.fingerprint = params.fingerprint;
  spec.nodeCode = config.node.code;
  spec.network = xhttp ? u"xhttp"_s : u"tcp"_s;
  if (xhttp) spec.xhttpPath = params.xhttpPath;
  spec.probeUrl = _environment.primaryApiBase + u"/v1/probe"_s;
  const QStringList tunnel{proxyTunnelNetwork};
  spec.routes = co_await _routes(tunnel);
  if (!alive) co_return;
  spec.disallowedApps = _settings.bypassApps();
  spec.killSwitch = _settings.killSwitch();
  _tunnelRequested = true;
  co_await _engine.startXray(std::move(spec));
}

// A bypass list that can't be loaded is logged and the connection goes on without it. The result
// is assigned only when every country has loaded, so one bad list leaves out all of them. A
// failure of routeStyle is not caught here and fails the step.
QCoro::Task<LanRoutes> ConnectionController::_routes(QStringList tunnel) {
  QList<Cidr> bypass;
  try {
    const QStringList countries = _settings.bypassCountries();
    bypass = co_await BypassRoutes::load(QSet<QString>(countries.begin(), countries.end()));
  } catch (const std::exception& failure) {
    AppLog::add(u"bypass list failed: "_s + exceptionTypeName(failure));
  }
  const RouteStyle style = co_await _engine.routeStyle();
  LanRoutes routes = LanRoutes::limited(bypass, tunnel, style);
  if (!bypass.isEmpty())
    AppLog::add(
        u"routes %1 excluded=%2 included=%3"_s.arg(style == RouteStyle::excluded ? "excluded" : "included")
            .arg(routes.excluded.size())
            .arg(routes.included.size()));
  co_return routes;
}

void ConnectionController::_startStatsPolling() {
  _statsTimer = _environment.clock->start(statsPeriod, true, [this] { runDetached(_pollStats()); });
}

void ConnectionController::_stopStatsPolling() { _statsTimer.reset(); }

QCoro::Task<> ConnectionController::_pollStats() {
  QPointer<ConnectionController> alive(this);
  const std::optional<VpnStats> stats = co_await _engine.stats();
  // The timer is gone if polling stopped during the wait. Storing the late answer would bring back
  // counters that a disconnect has just cleared.
  if (!alive || !_statsTimer) co_return;
  _stats = stats;
  _checkStall(stats, _environment.clock->nowMs());
  _notify();
}

// Finds a tunnel that is up but carries nothing back: over at least 10 seconds it sent 1500 bytes
// or more and received no more than 200. Sending 1800 and receiving 90 is a stall; sending 300 and
// receiving 0 is just an idle tunnel.
void ConnectionController::_checkStall(const std::optional<VpnStats>& stats, qint64 time) {
  if (!stats || !_active || _status.stage != VpnStage::connected) return;
  _stallSamples.push_back({time, stats->bytesIn, stats->bytesOut});
  // The sample just added has age 0 and always survives, so front() below has an element.
  std::erase_if(_stallSamples,
                [time](const StallSample& sample) { return time - sample.time > stallWindowMs; });
  const StallSample& oldest = _stallSamples.front();
  // With a poll every 2 seconds, samples at 0, 2, 4, 6, 8 and 10 seconds give the first verdict at
  // 10.
  if (time - oldest.time < stallHistoryMs) return;
  const qint64 sent = stats->bytesOut - oldest.bytesOut;
  const qint64 received = stats->bytesIn - oldest.bytesIn;
  if (sent < stallMinSent || received > stallMaxReceived) return;
  // The next verdict needs a full history again, so a lasting stall is not logged at each poll.
  _stallSamples.clear();
  AppLog::add(u"stall sent=%1 received=%2"_s.arg(sent).arg(received));
  if (!_hasLaterStep()) return;
  // The remembered choice is dropped so that the next connect does not put the stalled one first.
  runDetached(_memory._forgetGood());
  runDetached(_nextStep());
}

}  // namespace velmo::client
