/*
 * Builds the real controllers on top of a scripted HTTP peer and a scripted engine, then drives
 * them into a state by feeding those two ends. Requests from the ApiClient arrive in _answer,
 * which reads nodes, account and the other public fields at the moment of the request, so a test
 * changes the backend by assigning to them. Engine statuses enter through publish, and waitFor
 * turns the event loop until the ConnectionController shows them. Steps that pick a node need
 * loadNodes first.
 */
#include "client/tests/home/home_fixture.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "client/lib/core/app_log.hpp"
#include "client/lib/core/vpn/detached_task.hpp"
#include "client/tests/await.hpp"
#include "client/tests/memory_secret_backend.hpp"

namespace velmo::client::testing {

namespace {

// The second word of the request line: "GET /v1/ip HTTP/1.1" gives "/v1/ip". value() returns an
// empty array when there is no second word, and _answer then ends in its 404.
QByteArray pathOf(const QByteArray& request) { return request.split(' ').value(1); }

}  // namespace

// Unset optionals leave their keys out instead of sending null: usedBytes 5 with limitBytes 10
// gives {"limited":true,"usedBytes":5,"throttled":false,"limitBytes":10}. resetsAt goes in
// unescaped, so it must hold no quotes or backslashes.
QByteArray UsageAnswer::json() const {
  QByteArray text = R"({"limited":)" + QByteArray(limited ? "true" : "false") + R"(,"usedBytes":)" +
                    QByteArray::number(usedBytes) + R"(,"throttled":)" +
                    QByteArray(throttled ? "true" : "false");
  if (limitBytes) text += R"(,"limitBytes":)" + QByteArray::number(*limitBytes);
  if (throttleKbit) text += R"(,"throttleKbit":)" + QByteArray::number(*throttleKbit);
  if (resetsAt) text += R"(,"resetsAt":")" + resetsAt->toUtf8() + '"';
  return text + '}';
}

QByteArray HomeFixture::node(const QString& code, const QString& country, const QString& city,
                             bool amneziawg) {
  // fi-1, FI and Helsinki give the displayName "Helsinki FI". The closing brace is left for the
  // return, so that the amneziawg object can still be added inside.
  QString json =
      QStringLiteral(R"({"code":"%1","displayName":"%3 %2","countryCode":"%2","city":"%3","loadPercent":10,)"
                     R"("exitIpv4":"198.51.100.9","wireguard":{"endpoint":"198.51.100.1:51820",)"
                     R"("publicKey":"T/kRhLZGztT9DObXiqvpmnCuqh5epjgDVvAk+dqUmMo="})")
          .arg(code, country, city);
  if (amneziawg)
    json +=
        QStringLiteral(R"(,"amneziawg":{"endpoint":"198.51.100.1:51821",)"
                       R"("publicKey":"sSKn1+ugEjuj2+o5jAuVv15dttXaxmMBFhIJdJrnnI8=","params":{"jc":4}})");
  return (json + u'}').toUtf8();
}

HomeFixture::HomeFixture(std::optional<UsageAnswer> usage) {
  // The log stays in memory: nothing of a test reaches the preferences store.
  AppLog::resetForTesting({[] { return QDateTime::currentDateTime(); }, [](auto, auto) {}, {}});
  setUsage(usage);
  // In the store before the sign-in, with the same id that _answer lists and expects in the config
  // path.
  _secrets.insert(QStringLiteral("solvane.device_id"), deviceId);
  _secrets.insert(QStringLiteral("solvane.wg_private_key"),
                  QStringLiteral("cHJpdmF0ZSBrZXkgb2YgdGhpcyBjb21wdXRlciE="));
  _store = std::make_unique<SecureStore>(std::make_unique<MemorySecretBackend>(_secrets));
  _backend = std::make_unique<ScriptedPeer>();
  _backend->respond([this](const QByteArray& request) { return _answer(request); });
  // All three bases are the one peer, so the answers do not depend on which base the client uses.
  const QString base = _backend->base();
  _api = std::make_unique<ApiClient>(
      *_store, ApiClientOptions{.bases = {base, base, base}, .extraCa = {}, .limits = {}});
  _settings = AppSettings::memory();
  _auth = std::make_unique<AuthController>(*_api, *_store);
  await(_auth->submitAccessKey(QStringLiteral("ABCD-EFGH-JKLM-NPQR")));
  if (_auth->stage() != AuthStage::loggedIn) qFatal("home fixture: the sign-in did not reach loggedIn");
  _engine = std::make_unique<ScriptedVpnEngine>();
  _clock = std::make_shared<ManualClock>();
  // The probe returns no measurement at once and touches no network.
  ConnectionController::Environment environment{
      _clock, [](QUrl) -> QCoro::Task<std::optional<std::chrono::milliseconds>> { co_return std::nullopt; },
      base};
  _connection = std::make_unique<ConnectionController>(*_api, *_engine, *_settings, *_store, environment);
}

// Users go before what they were given references to: the connection was built on the engine, the
// API client and the store, the auth controller on the latter two. The members left over follow in
// reverse order of declaration, the store before the peer.
HomeFixture::~HomeFixture() {
  _connection.reset();
  _engine.reset();
  _auth.reset();
  _api.reset();
}

// Nothing is pushed to the client: the new body is seen at the next read of /v1/auth/me, which
// refreshAccount() brings about.
void HomeFixture::setUsage(const std::optional<UsageAnswer>& usage) {
  account = R"({"id":"acc-1","email":"anna@example.com","status":"active")";
  if (usage) account += R"(,"usage":)" + usage->json();
  account += '}';
}

// The method counts only for /v1/devices, where anything but a GET ends in the 404; the other
// branches look at the path alone.
std::optional<QByteArray> HomeFixture::_answer(const QByteArray& request) const {
  const QByteArray path = pathOf(request);
  const bool get = request.startsWith("GET ");
  if (path == "/v1/auth/key") return response(200, R"({"accessToken":"A","refreshToken":"R"})");
  if (path == "/v1/auth/me") return response(200, account);
  if (path == "/v1/devices" && get)
    return response(200, R"({"devices":[{"id":")" + deviceId.toUtf8() + R"(","name":"Linux"}]})");
  if (path == "/v1/nodes") {
    if (holdNodes) return std::nullopt;
    if (nodesStatus != 200) return response(nodesStatus, R"({"error":"unavailable","message":"Down."})");
    return response(200, R"({"dns":"10.7.0.1","nodes":[)" + nodes.join(',') + "]}");
  }
  if (path.startsWith("/v1/devices/" + deviceId.toUtf8() + "/config?node=")) {
    // For "config?node=fi-1" the code is fi-1. The search includes the closing quote, so fi-1 does
    // not match fi-10, and the listed text is pasted unchanged as the answer's node.
    const QByteArray code = path.mid(path.indexOf('=') + 1);
    for (const QByteArray& listed : nodes)
      if (listed.contains(R"("code":")" + code + '"'))
        return response(200, R"({"device":{"id":")" + deviceId.toUtf8() +
                                 R"(","name":"Linux","addresses":{"ipv4":"10.7.0.2","ipv6":"fd00::2"},)"
                                 R"("presharedKey":"cHNr","xrayUuid":"8f1c"},"node":)" +
                                 listed + '}');
    return response(404, R"({"error":"not_found","message":"No such node."})");
  }
  if (path.endsWith("/heartbeat")) return response(200, "{}");
  if (path == "/v1/ip") return holdSeen ? std::nullopt : std::optional(response(200, seen));
  return response(404, R"({"error":"not_found","message":"Not here."})");
}

// The condition is tested before the deadline, so one that already holds returns without handling
// an event.
void HomeFixture::waitFor(const std::function<bool()>& condition, const char* what) {
  QDeadlineTimer deadline(5000);
  while (!condition()) {
    if (deadline.hasExpired()) qFatal("home fixture: timed out waiting for %s", what);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

void HomeFixture::loadNodes() { await(_connection->loadNodes()); }

// The comparison uses the engine's own status, not the arguments, which were moved from. Once this
// returns, a test can check the view models directly.
void HomeFixture::publish(VpnStage stage, std::optional<QString> code, std::optional<QString> error) {
  _engine->publish(VpnStatus{stage, std::nullopt, std::move(code), std::move(error)});
  const VpnStatus expected = _engine->currentStatus();
  waitFor([&] { return _connection->status() == expected; }, "the published status");
}

void HomeFixture::showConnected(const QString& code, std::optional<VpnStats> stats) {
  _engine->setStats(stats);
  publish(VpnStage::connected, code);
  // The clock moves only by hand, so one full period is added for the counter poll to fall due;
  // the counters were set before it.
  _clock->advance(ConnectionController::statsPeriod.count());
  if (stats) waitFor([&] { return _connection->stats() == stats; }, "the counters");
}

void HomeFixture::showSwitchingTransport(const QString& code) {
  std::optional<VpnNode> target;
  for (const VpnNode& listed : _connection->nodes())
    if (listed.code == code) target = listed;
  if (!target) qFatal("home fixture: no node %s is loaded", qPrintable(code));
  _connection->selectNode(*target);
  // startedSteps already includes the start being answered: size 1 fails with transport_blocked,
  // size 2 gets no status, which leaves the controller in the middle of the switch. The node
  // therefore needs a second kind.
  _engine->onStart([this](const QString&) -> std::optional<VpnStatus> {
    if (_engine->startedSteps().size() == 1)
      return VpnStatus{VpnStage::error, {}, {}, QStringLiteral("transport_blocked")};
    return std::nullopt;  // the next kind is still on its way
  });
  // Detached, not awaited, because the second start is still unanswered when this method returns.
  runDetached(_connection->connect());
  waitFor(
      [&] {
        return _connection->status().stage == VpnStage::switchingToFallback &&
               _engine->startedSteps().size() == 2;
      },
      "the switch to the next kind");
}

}  // namespace velmo::client::testing
