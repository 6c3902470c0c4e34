// ConnectionController against the lab backend and a scripted control API whose tunnel outcomes each
// test sets: the plan and its failover order and limits, failed-node marking, the stall rule, the
// last-good kind, the connection check, node list changes and attempts that end without a tunnel.

#include <QSignalSpy>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/app_log.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/vpn/connection_controller.hpp"
#include "client/lib/core/vpn/windows_vpn_engine.hpp"
#include "client/tests/await.hpp"
#include "client/tests/lab_backend.hpp"
#include "client/tests/manual_clock.hpp"
#include "client/tests/scripted_control_api.hpp"

using namespace velmo::client;
using testing::await;
using testing::ManualClock;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::ScriptedControlApi;

namespace {

// Drives a real ConnectionController and WindowsVpnEngine over local HTTP, with no tunnel ever
// opened. start() signs in at the lab backend, registers the nodes and wires the engine to a
// scripted control API. connect() then takes its configurations from the backend, and each step of
// the plan reaches the control API as a start request. The answer changes _serviceStatus, which
// later status requests report back to the engine. Tests read the order of steps from the recorded
// requests. Controller time is a ManualClock, so a test first waits in real time for a request and
// then advances the clock.
struct Offers {
  bool amneziawg = true;
  bool xray = true;
  bool xhttp = true;
};

// A node of the lab offering the given transports, seen by GET /v1/ip from `exitAddress`.
QByteArray nodeDefinition(const QString& code, const QString& exitAddress, Offers offers = {}) {
  // The object stays open here so that the optional transports can be appended, each with its own
  // leading comma; the return adds the closing brace. Plain WireGuard is part of the base and
  // cannot be switched off. exitIpv4 is the same for every node, while exitAddresses holds only
  // the caller's address.
  QString json =
      QStringLiteral(R"({"code":"%1","displayName":"%1","countryCode":"DE","city":"C","loadPercent":1,
    "tier":1,"spare":90,"probeUrl":"/v1/probe/%1","exitIpv4":"203.0.113.9","exitAddresses":["%2"],
    "wireguard":{"endpoint":"198.51.100.1:51820","publicKey":"T/kRhLZGztT9DObXiqvpmnCuqh5epjgDVvAk+dqUmMo="})")
          .arg(code, exitAddress);
  if (offers.amneziawg)
    json += QStringLiteral(R"(,"amneziawg":{"endpoint":"198.51.100.1:51821",
      "publicKey":"sSKn1+ugEjuj2+o5jAuVv15dttXaxmMBFhIJdJrnnI8=","mtu":1380,"params":{"jc":4,"jmin":40}})");
  // xhttp is nested inside xray, so `{.xray = false}` takes away both proxy kinds whatever
  // offers.xhttp says, and `{.xhttp = false}` leaves xrayTcp alone.
  if (offers.xray)
    json +=
        QStringLiteral(
            R"(,"xray":{"endpoint":"198.51.100.1:443","publicKey":"c2T-EWyTlfLkvsKFSUqhw8NodCga8Cf-xm3bsWcxQGs",
      "shortId":"6ba85179e30d4fc2","sni":"www.example.com"%1})")
            .arg(offers.xhttp ? R"(,"xhttp":{"path":"/xh"})" : "");
  return (json + u'}').toUtf8();
}

// What a start request asked for, in the plan's terms: "node-a/amneziawg", "node-b/xrayXhttp", ...
QString stepOf(const RecordedRequest& request) {
  // Works for start requests only: the body must hold a string nodeCode, and for the proxy also a
  // string network, because the lookups are dereferenced unchecked.
  const JsonObject body = parseJsonObject(request.body);
  const QString node = *body.find(u"nodeCode")->asString();
  if (request.path == "/v1/wireguard")
    return node + (body.find(u"obfuscation") ? QStringLiteral("/amneziawg") : QStringLiteral("/wireguard"));
  // Any network other than "xhttp" counts as xrayTcp.
  return node + (*body.find(u"network")->asString() == u"xhttp" ? QStringLiteral("/xrayXhttp")
                                                                : QStringLiteral("/xrayTcp"));
}

}  // namespace

// Every slot begins with start(), because the node list differs from test to test, and then sets
// probes, stored secrets or _onStart before it calls connect(). cleanup() takes down what start()
// built in reverse order of dependence and puts the scripted outcome back to its defaults.
class ConnectionControllerE2eTest : public testing::LabBackendTest {
  Q_OBJECT

 public:
  ConnectionControllerE2eTest() : LabBackendTest(QStringLiteral("traveller")) {}

 private:
  // Holds the control-token file, which start() writes anew and whose path the engine is given.
  QTemporaryDir _serviceData;
  std::unique_ptr<ScriptedControlApi> _service;
  std::shared_ptr<ManualClock> _clock;
  std::unique_ptr<ApiClient> _api;
  std::unique_ptr<AuthController> _auth;
  std::unique_ptr<AppSettings> _settings;
  std::unique_ptr<WindowsVpnEngine> _engine;
  // Declared after the objects it is given references to, so it is also destroyed before them.
  std::unique_ptr<ConnectionController> _controller;
  QHash<QString, int> _probeMs;  // by node code; missing: the probe fails
  // The service's status as the scripted control API reports it; starts and stops change it.
  QByteArray _serviceStatus = R"("stage":"disconnected")";
  // Gives the status fragment that follows a start request; when empty, the service stays at
  // "connecting". It is looked up at each request, so a test can change the outcome between two
  // steps.
  std::function<QByteArray(const RecordedRequest&)> _onStart;
  // Both counters go into every status answer. Tests raise them to imitate traffic.
  qint64 _bytesIn = 0;
  qint64 _bytesOut = 0;

  // Rebuilt from the recorded requests on each call, in order of arrival, with a repeated step
  // listed again. It needs a live _service, as does stopsSent().
  QStringList startedSteps() const {
    QStringList steps;
    for (const RecordedRequest& request : _service->requests())
      if (request.path == "/v1/wireguard" || request.path == "/v1/xray") steps << stepOf(request);
    return steps;
  }
  qsizetype stopsSent() const { return _service->requestsTo("/v1/stop").size(); }
  static bool logHas(const QString& text) {
    const QStringList lines = AppLog::lines();
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
  }

  // Signs a new account in with the given nodes and builds the controller over the scripted service.
  void start(const QList<QByteArray>& nodes) {
    // Nodes already registered would join the plan and shift its steps, so the list is emptied
    // first. The code is the first tab-separated column.
    for (const QString& line : _lab.admin({"nodes"}).split(u'\n', Qt::SkipEmptyParts))
      _lab.admin({"remove-node", "--code", line.section(u'\t', 0, 0)});
    for (const QByteArray& node : nodes) {
      QTemporaryFile file;
      QVERIFY(file.open());
      file.write(node);
      // Closing flushes the JSON before the admin command reads it by name. The file itself lasts
      // until the end of the loop body.
      file.close();
      _lab.admin({"add-node", "--file", file.fileName()});
    }
    _api = std::make_unique<ApiClient>(
        *_store, ApiClientOptions{.bases = _lab.bases(), .extraCa = _lab.caCertificates(), .limits = {}});
    _auth = std::make_unique<AuthController>(*_api, *_store);
    await(_auth->submitAccessKey(account().second));
    QCOMPARE(_auth->stage(), AuthStage::loggedIn);

    _service = std::make_unique<ScriptedControlApi>();
    // The same token goes to the service and into the file. The engine gets only the file's path,
    // so the file is written before the engine is built.
    _service->setToken("service-token");
    QFile token(_serviceData.filePath("control-token"));
    QVERIFY(token.open(QIODevice::WriteOnly | QIODevice::Truncate));
    token.write("service-token");
    token.close();
    _service->answer("/v1/version", {200, R"({"version":"t"})"});
    // Built afresh for each request, so a changed member shows in the next answer. The fragments
    // carry no braces: a fresh start gives `"stage":"connecting","bytesIn":0,"bytesOut":0`.
    _service->answer("/v1/status", [this](const RecordedRequest&) {
      return ScriptedControlApi::status(_serviceStatus + R"(,"bytesIn":)" + QByteArray::number(_bytesIn) +
                                        R"(,"bytesOut":)" + QByteArray::number(_bytesOut));
    });
    // The outcome is in place before the 202 leaves, so the first status request after it already
    // sees it. A failed tunnel is therefore reported as a stage, never as a refused request.
    const auto started = [this](const RecordedRequest& request) {
      _serviceStatus = _onStart ? _onStart(request) : QByteArray(R"("stage":"connecting")");
      return ScriptedAnswer{202, {}};
    };
    _service->answer("/v1/wireguard", started);
    _service->answer("/v1/xray", started);
    _service->answer("/v1/stop", [this](const RecordedRequest&) {
      _serviceStatus = R"("stage":"disconnected")";
      return ScriptedAnswer{202, {}};
    });

    _clock = std::make_shared<ManualClock>();
    _settings = AppSettings::memory();
    _engine = std::make_unique<WindowsVpnEngine>(_serviceData.filePath("control-token").toStdString(),
                                                 _service->base());
    // The probe function reads _controller, which is assigned only after the environment has been
    // handed over, so it must not run during construction. It ignores the URL's query, finds the
    // node by its probe URL and returns the delay set in _probeMs. With that map empty, every
    // probe fails.
    ConnectionController::Environment environment{
        _clock,
        [this](QUrl url) -> QCoro::Task<std::optional<std::chrono::milliseconds>> {
          for (const auto& node : _controller->nodes())
            if (node.probeUrl && QUrl(*node.probeUrl) == url.adjusted(QUrl::RemoveQuery) &&
                _probeMs.contains(node.code))
              co_return std::chrono::milliseconds(_probeMs.value(node.code));
          co_return std::nullopt;
        },
        _lab.bases().front()};
    _controller = std::make_unique<ConnectionController>(*_api, *_engine, *_settings, *_store, environment);
    // Loaded here so that a test can pick from nodes() straight after start().
    await(_controller->loadNodes());
  }

  // Waits for the start request of the next step (the configuration comes from the backend first).
  void waitForSteps(qsizetype count) { QTRY_COMPARE_WITH_TIMEOUT(startedSteps().size(), count, 10000); }

 private slots:
  void cleanup() {
    // The controller is disposed of and destroyed before the engine, the sign-in controller and
    // the API client it uses. It may be null if start() ended early.
    if (_controller) _controller->dispose();
    _controller.reset();
    _engine.reset();
    _auth.reset();
    _api.reset();
    _onStart = {};
    _serviceStatus = R"("stage":"disconnected")";
    _probeMs.clear();
    _bytesIn = _bytesOut = 0;
  }

  // Two nodes with four kinds each make eight steps. With _onStart empty each tunnel stays at
  // "connecting", so only the time limits move the plan on, and the 40 ms probe puts node-a ahead
  // of node-b at 90 ms.
  void automaticModeTriesEveryKindOfEachNodeInTurn() {
    start({nodeDefinition("node-a", "127.0.0.9"), nodeDefinition("node-b", "127.0.0.9")});
    _probeMs = {{"node-a", 40}, {"node-b", 90}};
    await(_controller->connect());
    const QStringList plan{"node-a/amneziawg", "node-a/xrayTcp", "node-a/xrayXhttp", "node-a/wireguard",
                           "node-b/amneziawg", "node-b/xrayTcp", "node-b/xrayXhttp", "node-b/wireguard"};
    // 25 s for the WireGuard kinds and 20 s for the proxy kinds. There are seven entries for eight
    // steps because the last step has none.
    const QList<qint64> limits{25000, 20000, 20000, 25000, 25000, 20000, 20000};
    waitForSteps(1);
    // Both nodes' configurations were fetched before the first tunnel: once one fails, the service's
    // block keeps the backend out of reach.
    const QString configPath = "/v1/devices/" + *await(_store->deviceId()) + "/config";
    QVERIFY(
        _lab.admin({"hits", "--port", QString::number(_lab.port(0))}).contains("GET\t" + configPath + "\t2"));
    for (qsizetype step = 0; step < limits.size(); ++step) {
      waitForSteps(step + 1);
      QCOMPARE(startedSteps().back(), plan[step]);
      QTRY_COMPARE(_clock->nextOneShotIn(), limits[step]);
      // The index is zero-based: steps 0 to 3 belong to node-a, and step 4 is the first at node-b.
      // A node is thus marked only when the plan leaves it, not at its first failed kind.
      QCOMPARE(_secrets.contains("solvane.failed_nodes"), step >= 4);
      _clock->advance(limits[step] - 1);
      QCOMPARE(startedSteps().size(), step + 1);  // not a moment before its limit
      // The stage is compared without waiting, so the switch has to happen inside advance()
      // itself.
      _clock->advance(1);
      QCOMPARE(_controller->status().stage, VpnStage::switchingToFallback);
    }
    waitForSteps(8);
    QCOMPARE(startedSteps(), plan);
    // Leaves time for a limit to be armed by mistake; right after the request, -1 could simply
    // mean "not yet".
    QTest::qWait(100);
    QCOMPARE(_clock->nextOneShotIn(), -1);  // the last step has no limit
    QVERIFY(_secrets.value("solvane.failed_nodes").startsWith("node-a="));
    QVERIFY(logHas("timeout 25s node=node-a kind=amneziawg"));
    QVERIFY(logHas("step 8/8 node=node-b kind=wireguard"));
  }

  // With a chosen node the plan holds only that node's four kinds, and with no other node to turn
  // to the failure is not remembered.
  void fixedNodeModeNeverMarksANodeFailed() {
    start({nodeDefinition("node-a", "127.0.0.9"), nodeDefinition("node-b", "127.0.0.9")});
    _controller->selectNode(_controller->nodes()[1]);
    await(_controller->connect());
    for (qsizetype step = 1; step <= 3; ++step) {
      waitForSteps(step);
      // The longer of the two limits, so one value ends proxy steps as well.
      _clock->advance(25000);
    }
    waitForSteps(4);
    QCOMPARE(startedSteps(),
             (QStringList{"node-b/amneziawg", "node-b/xrayTcp", "node-b/xrayXhttp", "node-b/wireguard"}));
    QVERIFY(!_secrets.contains("solvane.failed_nodes"));
  }

  // Xray-only mode at a node without xhttp leaves xrayTcp as the single step. With nothing to fall
  // back to, the service's own code reaches the user, "transport_blocked" as transportBlocked,
  // instead of the general allTransportsFailed.
  void errorOnTheOnlyStepShowsItsCodeAndStops() {
    start({nodeDefinition("node-a", "127.0.0.9", {.amneziawg = false, .xhttp = false})});
    _settings->setTransportMode(TransportMode::xrayOnly);
    _onStart = [](const RecordedRequest&) {
      return QByteArray(
          R"("stage":"error","transport":"xray","nodeCode":"node-a","error":"transport_blocked")");
    };
    await(_controller->connect());
    QTRY_VERIFY(_controller->message().has_value());
    QCOMPARE(_controller->message()->error(), AppError::transportBlocked);
    QTRY_COMPARE(stopsSent(), 1);
    QTRY_COMPARE(_controller->status().stage, VpnStage::disconnected);
  }

  void errorOnTheLastOfSeveralStepsIsAllTransportsFailed() {
    start({nodeDefinition("node-a", "127.0.0.9")});
    // Fails each start at once, naming the transport that was asked for. The clock is never
    // advanced, so errors alone carry the plan through its four steps.
    _onStart = [](const RecordedRequest& request) {
      return "\"stage\":\"error\",\"error\":\"server_no_response\",\"nodeCode\":\"node-a\",\"transport\":\"" +
             QByteArray(request.path == "/v1/xray" ? "xray" : "wireguard") + '"';
    };
    await(_controller->connect());
    waitForSteps(4);
    QTRY_VERIFY(_controller->message().has_value());
    QCOMPARE(_controller->message()->error(), AppError::allTransportsFailed);
    // One stop for the whole attempt, after the last step.
    QTRY_COMPARE(stopsSent(), 1);
    QVERIFY(!_secrets.contains("solvane.failed_nodes"));  // one node: nobody to give up on
  }

  void aStallMovesOnNoEarlierThanTenSecondsOfSamples() {
    start({nodeDefinition("node-a", "127.0.0.9")});
    _onStart = [](const RecordedRequest&) {
      return QByteArray(R"("stage":"connected","transport":"wireguard","nodeCode":"node-a")");
    };
    await(_controller->connect());
    QTRY_COMPARE(_controller->status().stage, VpnStage::connected);
    // The later check that this entry disappears means something only once it has been written.
    QTRY_VERIFY(_secrets.contains("solvane.last_transport_v3"));
    // The fallback step has to stay at "connecting". Were it to connect as well, it would store a
    // last-good kind again and the final check could not hold.
    _onStart = {};
    for (int tick = 1; tick <= 6; ++tick) {
      _bytesOut += 600;  // data goes out, nothing comes back
      // The engine must have read the new counters before the clock moves, or the sample would
      // repeat the old ones.
      QTRY_COMPARE(_engine->currentStatus().stage, VpnStage::connected);
      QTRY_COMPARE(await(_engine->stats())->bytesOut, _bytesOut);
      // One sample every 2 s. Six samples span 10 s, from tick 1 at 600 bytes to tick 6 at 3600,
      // which gives the logged sent=3000. After five samples the span is only 8 s, so no step may
      // start yet.
      _clock->advance(2000);
      if (tick < 6) {
        QTest::qWait(20);
        QCOMPARE(startedSteps().size(), 1);
      }
    }
    waitForSteps(2);
    QCOMPARE(startedSteps().back(), "node-a/xrayTcp");
    QVERIFY(logHas("stall sent=3000 received=0"));
    QTRY_VERIFY(!_secrets.contains("solvane.last_transport_v3"));
  }

  // Eight samples fill the 10 s window three times, at ticks 6, 7 and 8, each time with 3000 bytes
  // sent and 250 received.
  void trafficBothWaysIsNoStall() {
    start({nodeDefinition("node-a", "127.0.0.9")});
    _onStart = [](const RecordedRequest&) {
      return QByteArray(R"("stage":"connected","transport":"wireguard","nodeCode":"node-a")");
    };
    await(_controller->connect());
    QTRY_COMPARE(_controller->status().stage, VpnStage::connected);
    for (int tick = 1; tick <= 8; ++tick) {
      _bytesOut += 600;
      _bytesIn += 50;  // 250 received over the window: still alive
      // Waiting for one counter is enough, since both arrive in the same status answer.
      QTRY_COMPARE(await(_engine->stats())->bytesIn, _bytesIn);
      _clock->advance(2000);
    }
    QTest::qWait(50);
    QCOMPARE(startedSteps().size(), 1);
    QVERIFY(_controller->stats().has_value());
  }

  void lastGoodKindLeadsAtItsNode() {
    start({nodeDefinition("node-a", "127.0.0.9"), nodeDefinition("node-b", "127.0.0.9")});
    _probeMs = {{"node-a", 40}, {"node-b", 90}};
    // The entry reads node, kind and time in milliseconds. The time comes from the manual clock,
    // which start() creates, so it is written after start() and before connect(); here it is one
    // second old.
    _secrets.insert("solvane.last_transport_v3",
                    QStringLiteral("node-b:xrayTcp:%1").arg(_clock->nowMs() - 1000));
    await(_controller->connect());
    waitForSteps(1);
    QCOMPARE(startedSteps().front(), "node-b/xrayTcp");  // B leads as last good, its kind first
    QVERIFY(logHas("connect mode=auto auto=true nodes=2 last=node-b:xrayTcp"));
    // Both nodes are still probed, and node-b leads although its probe is the slower one.
    QVERIFY(logHas("probe node-a=40ms/t1 node-b=90ms/t1"));
  }

  void checkAsksTheBackendOnlyWhenConnected() {
    start({nodeDefinition("node-a", "127.0.0.1")});
    QVERIFY(!await(_controller->check()));  // not connected: no question asked
    _onStart = [](const RecordedRequest&) {
      return QByteArray(R"("stage":"connected","transport":"wireguard","nodeCode":"node-a")");
    };
    await(_controller->connect());
    QTRY_COMPARE(_controller->status().stage, VpnStage::connected);
    const std::optional<ConnectionCheck> seenAsNode = await(_controller->check());
    QVERIFY(seenAsNode && seenAsNode->ok);
    QCOMPARE(seenAsNode->node->code, "node-a");
    QCOMPARE(seenAsNode->ip, QString("127.0.0.1"));

    _lab.admin({"answer", "--port", QString::number(_lab.port(0)), "--path", "/v1/ip", "--status", "200",
                "--body", R"({"ip":"100.72.1.9"})"});
    const std::optional<ConnectionCheck> privateAddress = await(_controller->check());
    QVERIFY(privateAddress && privateAddress->ok);
    QCOMPARE(privateAddress->ip, QString("203.0.113.9"));  // the node's exit address
    // A public address that belongs to no node means traffic is leaving elsewhere: the check
    // fails, names no node and shows the address as it was seen.
    _lab.admin({"answer", "--port", QString::number(_lab.port(0)), "--path", "/v1/ip", "--status", "200",
                "--body", R"({"ip":"198.51.100.77"})"});
    const std::optional<ConnectionCheck> outside = await(_controller->check());
    QVERIFY(outside && !outside->ok);
    QVERIFY(!outside->node);
    QCOMPARE(outside->ip, QString("198.51.100.77"));
    _lab.admin({"answer", "--port", QString::number(_lab.port(0)), "--clear"});
  }

  // The fallback replaces the node but keeps the mode: autoNode() stays false, as it was after the
  // manual choice.
  void vanishedSelectedNodeGivesWayToTheFirst() {
    start({nodeDefinition("node-a", "127.0.0.9"), nodeDefinition("node-b", "127.0.0.9")});
    _controller->selectNode(_controller->nodes()[1]);
    _lab.admin({"remove-node", "--code", "node-b"});
    await(_controller->loadNodes());
    QVERIFY(_controller->selectedNode());
    QCOMPARE(_controller->selectedNode()->code, "node-a");
    QVERIFY(!_controller->autoNode());
  }

  void stoppedServiceEndsConnectAsServiceUnavailable() {
    start({nodeDefinition("node-a", "127.0.0.9")});
    // The engine keeps the old base address, where nothing listens any more. From here on _service
    // is null, so startedSteps() and stopsSent() must not be called.
    _service->stopListening();
    _service.reset();
    await(_controller->connect());
    QCOMPARE(_controller->status().stage, VpnStage::disconnected);
    QCOMPARE(_controller->message()->error(), AppError::serviceUnavailable);
  }

  void lastStepWhoseRoutesFailEndsTheAttempt() {
    // The node list's DNS server is not an address: every WireGuard step's routes fail. The proxy step
    // leads as last good and the service refuses it; the WireGuard step after it is the last.
    const QByteArray node = nodeDefinition("node-a", "127.0.0.9", {.amneziawg = false, .xhttp = false});
    start({node});
    // 300 is beyond the range of an IPv4 octet, so the address cannot be parsed. The answer is
    // needed for one loadNodes() only and is cleared right after it.
    _lab.admin({"answer", "--port", QString::number(_lab.port(0)), "--path", "/v1/nodes", "--status", "200",
                "--body", QString::fromUtf8(R"({"dns":"10.7.0.300","nodes":[)" + node + "]}")});
    await(_controller->loadNodes());
    _lab.admin({"answer", "--port", QString::number(_lab.port(0)), "--clear"});
    _secrets.insert("solvane.last_transport_v3", QStringLiteral("node-a:xrayTcp:%1").arg(_clock->nowMs()));
    _onStart = [](const RecordedRequest&) {
      return QByteArray(R"("stage":"error","transport":"xray","nodeCode":"node-a","error":"tunnel_failed")");
    };
    await(_controller->connect());
    QTRY_COMPARE_WITH_TIMEOUT(_controller->message().has_value(), true, 10000);
    QCOMPARE(_controller->message()->error(), AppError::connectFailed);
    // The WireGuard step fails before any request is sent, so the proxy step is the only one the
    // service hears of.
    QCOMPARE(startedSteps(), QStringList{"node-a/xrayTcp"});
    QCOMPARE(_controller->status().stage, VpnStage::disconnected);
    QTRY_COMPARE(stopsSent(), 1);  // the refused proxy step's block does not outlive the attempt
  }

  void lastProxyStepWithoutParametersEndsTheAttempt() {
    start({nodeDefinition("node-a", "127.0.0.9", {.xhttp = false})});
    _settings->setTransportMode(TransportMode::xrayOnly);
    // The device configuration's node has no proxy parameters although the node list offered them.
    const QString deviceId = *await(_store->deviceId());
    // Placed before connect(), which asks for this configuration. The node list read in start()
    // still offers xray, so the step is planned and then finds nothing to start with: no request
    // goes out and no kind stays active.
    _lab.admin({"answer", "--port", QString::number(_lab.port(0)), "--path",
                "/v1/devices/" + deviceId + "/config", "--status", "200", "--body",
                QString::fromUtf8(
                    R"({"device":{"id":")" + deviceId.toUtf8() +
                    R"(","name":"Linux","addresses":{"ipv4":"10.7.0.5","ipv6":"fd00::5"},"platform":"linux",)"
                    R"("presharedKey":"","xrayUuid":"u"},"node":)" +
                    nodeDefinition("node-a", "x", {.xray = false}) + "}")});
    await(_controller->connect());
    _lab.admin({"answer", "--port", QString::number(_lab.port(0)), "--clear"});
    QTRY_COMPARE_WITH_TIMEOUT(_controller->message().has_value(), true, 10000);
    QCOMPARE(_controller->message()->error(), AppError::fallbackUnavailable);
    QCOMPARE(_controller->status().stage, VpnStage::disconnected);
    QVERIFY(!_controller->activeKind());
    QVERIFY(startedSteps().isEmpty());
  }
};

// Needs only a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(ConnectionControllerE2eTest)
#include "connection_controller_e2e_test.moc"
