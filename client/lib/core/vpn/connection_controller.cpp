/*
 * Drives the tunnel for the screens: connect gathers permission, device id and candidate nodes,
 * turns them into a plan of steps, each one tunnel kind at one node, and starts the first. From
 * then on the engine's statuses arrive in _onStatus, which settles the attempt or moves it to the
 * next step. _active, _plan and _stepIndex carry the attempt between these methods, the step timer
 * and the counter poll. Other calls can run during a co_await, so a QPointer is used to tell
 * whether the controller still exists afterwards. changed() tells the screens to read the state
 * again.
 */
#include "client/lib/core/vpn/connection_controller.hpp"

#include <QElapsedTimer>
#include <algorithm>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/app_log.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/lib/core/vpn/detached_task.hpp"
#include "client/lib/core/vpn/lan_routes.hpp"

namespace velmo::client {

using namespace Qt::Literals::StringLiterals;

// A code not listed here falls back to tunnelFailed, so a new engine code needs its own line to
// get a specific message.
AppError appErrorFromCode(const QString& code) {
  if (code == u"no_internet") return AppError::noInternet;
  if (code == u"server_unreachable") return AppError::serverUnreachable;
  if (code == u"server_no_response") return AppError::serverNoResponse;
  if (code == u"service_unavailable") return AppError::serviceUnavailable;
  if (code == u"transport_blocked") return AppError::transportBlocked;
  return AppError::tunnelFailed;
}

// The collaborators are held by reference and must outlive the controller, whose destructor still
// calls the engine. _memory reads the clock from the member _environment, so that member must stay
// declared before it.
ConnectionController::ConnectionController(ApiClient& api, VpnEngine& engine, AppSettings& settings,
                                           SecureStore& store, Environment environment, QObject* parent)
    : QObject(parent),
      _api(api),
      _engine(engine),
      _settings(settings),
      _store(store),
      _environment(std::move(environment)),
      _memory(store, [clock = _environment.clock] { return clock->nowMs(); }) {
  _statusSubscription = QObject::connect(&_engine, &VpnEngine::statusChanged, this,
                                         [this](const VpnStatus& status) { _onStatus(status); });
}

ConnectionController::~ConnectionController() { dispose(); }

TransportMode ConnectionController::mode() const { return _settings.transportMode(); }

// _active stays true after a successful connect, so the kind is known for the whole life of the
// tunnel and not just while connecting.
std::optional<TunnelKind> ConnectionController::activeKind() const {
  if (!_active || _stepIndex >= static_cast<qsizetype>(_plan.size())) return std::nullopt;
  return _plan[_stepIndex].kind;
}

// The pointer leads into _nodes and is good only until loadNodes replaces the list, so callers
// copy the node at once.
const VpnNode* ConnectionController::_nodeWithCode(const QString& code) const {
  const auto node = std::ranges::find(_nodes, code, &VpnNode::code);
  return node == _nodes.end() ? nullptr : &*node;
}

QCoro::Task<> ConnectionController::connect() {
  if (!_selectedNode || (_autoNode && _nodes.empty())) {
    _message = UserMessage::fromError(AppError::chooseLocationFirst);
    _notify();
    co_return;
  }
  _message.reset();
  _notify();
  QPointer<ConnectionController> alive(this);
  try {
    if (!co_await _engine.requestPermission()) {
      if (!alive) co_return;
      // An engine error code explains the refusal better than the general permission message, so
      // it wins when there is one.
      const std::optional<QString> code = _engine.currentStatus().error;
      _message = UserMessage::fromError(code ? appErrorFromCode(*code) : AppError::vpnPermissionDenied);
      _status = VpnStatus{};
      _notify();
      co_return;
    }
    const std::optional<QString> deviceId = co_await _store.deviceId();
    if (!alive) co_return;
    if (!deviceId) {
      _message = UserMessage::fromError(AppError::deviceNotRegistered);
      _notify();
      co_return;
    }
    const std::optional<LastGood> last = co_await _memory._lastGood();
    if (!alive) co_return;

    QString line =
        u"connect mode=%1 auto=%2 nodes=%3"_s.arg(transportModeName(mode()), _autoNode ? "true" : "false")
            .arg(_nodes.size());
    if (last) line += u" last=%1:%2"_s.arg(last->nodeCode, last->kind ? tunnelKindName(*last->kind) : "-");
    if (QStringList countries = _settings.bypassCountries(); !countries.isEmpty()) {
      countries.sort();
      line += u" bypass="_s + countries.join(u'+');
    }
    if (const QStringList apps = _settings.bypassApps(); !apps.isEmpty())
      line += u" bypassApps=%1"_s.arg(apps.size());
    if (_settings.killSwitch()) line += u" killSwitch"_s;
    AppLog::add(line);

    std::vector<VpnNode> candidates;
    // Ranking needs at least two nodes; a single one is taken without probing. The connecting
    // status is set first so that the screens show progress while the probes run.
    if (_autoNode && _nodes.size() >= 2) {
      _status = VpnStatus{VpnStage::connecting, {}, {}, {}};
      _notify();
      std::optional<QString> lastCode;
      if (last) lastCode = last->nodeCode;
      candidates = co_await _rankNodes(_nodes, lastCode);
      if (!alive) co_return;
    } else {
      candidates.push_back(_autoNode ? _nodes.front() : *_selectedNode);
    }
    std::vector<Step> plan = _planOf(candidates, last);
    // No candidate offers a kind that the mode allows. The status is reset because ranking may
    // have left it at connecting.
    if (plan.empty()) {
      _message = UserMessage::fromError(AppError::fallbackUnavailable);
      _status = VpnStatus{};
      _notify();
      co_return;
    }

    // _startStep reads all of this, so it must be in place before the call. The empty cache also
    // tells _configFor that its next fetch is the first of the attempt.
    _configCache.clear();
    _plan = std::move(plan);
    _stepIndex = 0;
    _active = true;
    _tunnelRequested = false;
    _selectedNode = _plan.front().node;
    co_await _startStep();
    if (!alive) co_return;
    // Not awaited, so a slow or failing heartbeat does not hold up connect.
    runDetached(_api.heartbeat(*deviceId));
  } catch (const ApiException& failure) {
    if (!alive) co_return;
    _active = false;
    _message = UserMessage::fromText(failure.message());
    _notify();
  } catch (const std::exception& failure) {
    if (!alive) co_return;
    _active = false;
    _message = UserMessage::fromError(AppError::connectFailed, _describe(failure));
    _notify();
  }
}

// All kinds of one node come before the next node: nodes A and B with two kinds each give A1, A2,
// B1, B2. Failover therefore leaves a node only after its last kind.
std::vector<ConnectionController::Step> ConnectionController::_planOf(
    const std::vector<VpnNode>& candidates, const std::optional<LastGood>& last) const {
  std::vector<Step> plan;
  for (const VpnNode& node : candidates) {
    // The remembered kind leads only at its own node, and only when every kind may be tried.
    const bool preferLast = mode() == TransportMode::automatic && last && last->nodeCode == node.code;
    const std::vector<TunnelKind> kinds = planFor(node, mode(), preferLast ? last->kind : std::nullopt);
    for (TunnelKind kind : kinds) plan.push_back({kind, node});
  }
  return plan;
}

// The nodes come by value because loadNodes may replace _nodes while the probes are awaited.
QCoro::Task<std::vector<VpnNode>> ConnectionController::_rankNodes(std::vector<VpnNode> nodes,
                                                                   std::optional<QString> lastCode) {
  std::vector<QCoro::Task<std::optional<std::chrono::milliseconds>>> probes;
  for (const VpnNode& node : nodes) {
    if (!node.probeUrl) continue;
    const QUrl url(*node.probeUrl, QUrl::StrictMode);
    if (!url.isValid()) throw FormatException(u"probe URL %1: %2"_s.arg(*node.probeUrl, url.errorString()));
    probes.push_back(_environment.probe(url));  // every probe runs at once
  }
  std::vector<ProbedNode> probed;
  auto probe = probes.begin();
  for (const VpnNode& node : nodes) {
    std::optional<std::chrono::milliseconds> time;
    // Only nodes with a probe URL have a task, so the iterator advances for those alone. If A and
    // C have URLs and B has none, A takes the first task, B gets no time and C takes the second.
    if (node.probeUrl) time = co_await std::move(*probe++);
    probed.push_back(ProbedNode{node, time});
  }
  const QSet<QString> failed = co_await _memory._recentlyFailed();
  AppLog::add(probeLogLine(probed, failed));
  co_return rankProbed(probed, failed, lastCode);
}

// Records and logs each engine status, then lets its stage decide what happens to the attempt, the
// timers and the message.
void ConnectionController::_onStatus(const VpnStatus& status) {
  _status = status;
  QString line = u"status "_s + vpnStageName(status.stage);
  if (status.transport) line += u" transport="_s + vpnTransportName(*status.transport);
  if (status.nodeCode) line += u" node="_s + *status.nodeCode;
  if (status.error) line += u" code="_s + *status.error;
  AppLog::add(line);

  // With no attempt running, the tunnel was not started by the current plan, so the shown node
  // follows the one the engine reports.
  if (!_active && status.nodeCode) {
    if (const VpnNode* node = _nodeWithCode(*status.nodeCode)) _selectedNode = *node;
  }
  const bool stepInPlan = _active && _stepIndex < static_cast<qsizetype>(_plan.size());
  switch (status.stage) {
    case VpnStage::connected:
      // The step has met its limit, so its timer goes. The stall samples are dropped because their
      // counters may belong to an earlier tunnel.
      _stepTimer.reset();
      _message.reset();
      _stallSamples.clear();
      _startStatsPolling();
      if (stepInPlan) {
        const Step& step = _plan[_stepIndex];
        _selectedNode = step.node;
        runDetached(_memory._rememberGood(step.node.code, step.kind));
        runDetached(_memory._clearFailed(step.node.code));
      }
      break;
    case VpnStage::error: {
      _stepTimer.reset();
      _stopStatsPolling();
      std::optional<UserMessage> message;
      if (status.error) message = UserMessage::fromError(appErrorFromCode(*status.error));
      // Failure of a step that has a successor is not shown as an error: _nextStep sets its own
      // status and notifies, hence the return past the _notify below.
      if (_active && _hasLaterStep()) {
        runDetached(_nextStep());
        return;
      }
      // After several steps the last code would tell only part of the story. With one step,
      // no_internet is shown as noInternet; with four, the message is allTransportsFailed.
      if (_active && _plan.size() > 1) message = UserMessage::fromError(AppError::allTransportsFailed);
      _message = message;
      if (_active) runDetached(_engine.stop());
      _active = false;
      break;
    }
    case VpnStage::disconnected:
      // _message is left alone, so an error stays visible when the stop that follows it reports
      // disconnected.
      _stopStatsPolling();
      _stats.reset();
      break;
    default:
      break;
  }
  _notify();
}

void ConnectionController::_endAttempt(UserMessage message) {
  // Cleared before the engine is stopped, so that a status caused by the stop cannot start another
  // step.
  _active = false;
  _stepTimer.reset();
  _message = std::move(message);
  _status = VpnStatus{};
  if (_tunnelRequested) runDetached(_engine.stop());
  _tunnelRequested = false;
  _notify();
}

QCoro::Task<> ConnectionController::toggle() {
  if (isActiveStage(_status.stage))
    co_await disconnect();
  else
    co_await connect();
}

QCoro::Task<> ConnectionController::disconnect() {
  AppLog::add(u"disconnect"_s);
  // Cleared before the stop: a step still waiting for its configuration finds the flag down when
  // it resumes and gives up.
  _active = false;
  _tunnelRequested = false;
  _stepTimer.reset();
  co_await _engine.stop();
}

// A failed request throws to the caller and leaves the old list in place. Otherwise the selection
// is replaced by the fresh entry with the same code, or by the first node if that code is gone, or
// by none if the list is empty.
QCoro::Task<> ConnectionController::loadNodes() {
  QPointer<ConnectionController> alive(this);
  NodeList list = co_await _api.nodes();
  if (!alive) co_return;
  _nodes = std::move(list.nodes);
  _dns = list.dns;
  const VpnNode* same = _selectedNode ? _nodeWithCode(_selectedNode->code) : nullptr;
  if (same)
    _selectedNode = *same;
  else if (!_nodes.empty())
    _selectedNode = _nodes.front();
  else
    _selectedNode.reset();
  _notify();
}

void ConnectionController::selectNode(const VpnNode& node) {
  // In automatic mode the shown node may be the one picked, and the call must still go on to make
  // the choice fixed. A running tunnel is not touched.
  if (!_autoNode && _selectedNode && _selectedNode->code == node.code) return;
  _autoNode = false;
  _selectedNode = node;
  _notify();
}

void ConnectionController::selectAuto() {
  if (_autoNode) return;
  _autoNode = true;
  _notify();
}

// A running attempt keeps the plan it was built with; the new mode counts from the next connect.
void ConnectionController::setMode(TransportMode newMode) {
  if (newMode == _settings.transportMode()) return;
  _settings.setTransportMode(newMode);
  _notify();
}

QCoro::Task<> ConnectionController::handleLaunchAction() {
  const std::optional<QString> action = co_await _engine.takeLaunchAction();
  // An empty optional compares unequal to the text, so having no launch action returns here too.
  if (action != u"connect" || isActiveStage(_status.stage)) co_return;
  AppLog::add(u"launch action connect"_s);
  co_await connect();
}

QCoro::Task<> ConnectionController::forgetSaved() { co_await _engine.forgetSaved(); }

// Returns nothing unless the tunnel is connected, and a result with ok false when the request
// fails.
QCoro::Task<std::optional<ConnectionCheck>> ConnectionController::check() {
  if (_status.stage != VpnStage::connected) co_return std::nullopt;
  // Copied now, because the selection may change while the requests are awaited.
  const std::optional<VpnNode> selected = _selectedNode;
  QPointer<ConnectionController> alive(this);
  try {
    (void)co_await _engine.health();  // no engine of ours reports health: the backend decides
    QElapsedTimer stopwatch;
    stopwatch.start();
    const SeenAddress seen = co_await _api.whoami();
    const qint64 ms = stopwatch.elapsed();
    if (!alive) co_return std::nullopt;
    const VpnNode* listed = seen.nodeCode ? _nodeWithCode(*seen.nodeCode) : nullptr;
    const std::optional<VpnNode> node = listed ? std::optional(*listed) : selected;
    // The backend either names the node or sees a private address, which also counts as coming
    // through the tunnel. A private address says little to the user, so the node's exit address is
    // shown in its place below.
    const bool ok = seen.nodeCode.has_value() || isPrivateIPv4(seen.ip);
    AppLog::add(
        u"check api ok=%1 node=%2 %3ms"_s.arg(ok ? "true" : "false", seen.nodeCode.value_or(u"-"_s)).arg(ms));
    ConnectionCheck result{ok, ok ? node : std::nullopt, std::nullopt, ms};
    if (seen.nodeCode || !ok)
      result.ip = seen.ip;
    else if (node)
      result.ip = node->exitIpv4;
    co_return result;
  } catch (const std::exception& failure) {
    AppLog::add(u"check api failed: "_s + exceptionTypeName(failure));
    co_return ConnectionCheck{};
  }
}

void ConnectionController::dispose() {
  // The destructor calls this again after an explicit dispose, so the second call must do nothing.
  if (_disposed) return;
  _disposed = true;
  _stepTimer.reset();
  _statsTimer.reset();
  // Disconnected before the engine is disposed, so that its last statuses no longer reach this
  // object.
  QObject::disconnect(_statusSubscription);
  runDetached(_engine.dispose());
}

}  // namespace velmo::client
