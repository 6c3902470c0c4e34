// AuthController, ConnectionController and WindowsVpnEngine with the real service in the client host of
// the lab world, run by lab_world_e2e.sh: sign-in at the backend in the internet host, each tunnel kind
// on its own, automatic mode over node A, failover when the path blocks a transport or all of node A,
// the kill switch seen from the switch on the client's uplink, and a host left as it was.

#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTest>
#include <QUdpSocket>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/lib/core/vpn/connection_controller.hpp"
#include "client/lib/core/vpn/node_memory.hpp"
#include "client/lib/core/vpn/windows_vpn_engine.hpp"
#include "client/tests/await.hpp"
#include "client/tests/memory_secret_backend.hpp"
#include "tests/e2e/lab_world_client.hpp"

using namespace velmo::client;
using testing::await;
using testing::MemorySecretBackend;
using namespace velmo::client::lab_world;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Packets the switch saw the client send other than to the nodes' endpoints since the last reset.
qint64 leaks() { return world({"leaks"}).trimmed().toLongLong(); }
void resetLeaks() { world({"leaks", "reset"}); }

// ICMP to the internet host every 50 ms, for as long as it lives: traffic the kill switch must hold back
// whenever no tunnel carries it. With <uplink>, bound to that interface, as a program that sidesteps the
// tunnel's routes.
class Sender {
 public:
  explicit Sender(const QString& uplink = {}) {
    QStringList arguments{"-q", "-i", "0.05", "-w", "120"};
    if (!uplink.isEmpty()) arguments << "-I" << uplink;
    _ping.start("ping", arguments << "198.51.100.1");
    _ping.waitForStarted();
  }
  ~Sender() {
    _ping.kill();
    _ping.waitForFinished();
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

 private:
  QProcess _ping;
};

QString uplink() { return u"wc"_s + environment("WORLD_ID"); }

// A browser's traffic, for as long as it lives: a new connection to <address> about three times a second
// (its names are known) and a name lookup each second, each given up after a few seconds.
class BrowserLoad {
 public:
  explicit BrowserLoad(const QString& address) {
    const QString loop =
        u"while :; do for i in 1 2 3; do curl -s -o /dev/null --max-time 3 http://%1/ & "
        u"sleep 0.33; done; timeout 3 getent hosts www.lab >/dev/null & done"_s.arg(address);
    _shell.setStandardOutputFile(QProcess::nullDevice());
    _shell.setStandardErrorFile(QProcess::nullDevice());
    _shell.start("bash", {"-c", loop});
    _shell.waitForStarted();
  }
  ~BrowserLoad() {
    _shell.kill();  // the requests under way end by their own time-outs
    _shell.waitForFinished();
  }
  BrowserLoad(const BrowserLoad&) = delete;
  BrowserLoad& operator=(const BrowserLoad&) = delete;

 private:
  QProcess _shell;
};

// What a tunnel may change on the client host and must give back: routes, firewall and DNS.
QString hostState() {
  QFile resolver(QStringLiteral("/etc/resolv.conf"));
  if (!resolver.open(QIODevice::ReadOnly)) throw std::runtime_error("no /etc/resolv.conf");
  return run("ip", {"-4", "route", "show", "table", "all"}) +
         run("ip", {"-6", "route", "show", "table", "all"}) + run("ip", {"rule"}) +
         run("nft", {"list", "ruleset"}) + QString::fromUtf8(resolver.readAll());
}

// Whether a name resolves the way programs look names up (resolv.conf, here the local stub's address).
bool resolves(const QString& name) {
  QProcess getent;
  getent.start("getent", {"hosts", name});
  return getent.waitForFinished(10000) && getent.exitCode() == 0;
}

// Whether the DNS server at <server> gives an address for www.lab within two seconds (a refusal, such as
// a stub's whose own server is out of reach, is no answer).
bool dnsAnswers(const QString& server) {
  QUdpSocket socket;
  const QByteArray query = QByteArray::fromHex("12340100000100000000000003777777036c61620000010001");
  if (socket.writeDatagram(query, QHostAddress(server), 53) != query.size()) return false;
  if (!socket.waitForReadyRead(2000)) return false;
  const QByteArray reply = socket.receiveDatagram().data();
  const bool noError = reply.size() > 12 && (reply[3] & 0x0f) == 0;
  return reply.startsWith("\x12\x34") && noError && (reply[6] != 0 || reply[7] != 0);
}

// The lines only one of two host states has.
QString difference(const QString& before, const QString& after) {
  const QStringList earlier = before.split(u'\n');
  const QStringList later = after.split(u'\n');
  QStringList lines;
  for (const QString& line : earlier)
    if (!later.contains(line)) lines << u"- "_s + line;
  for (const QString& line : later)
    if (!earlier.contains(line)) lines << u"+ "_s + line;
  return u"host state after disconnect differs:\n"_s + lines.join(u'\n');
}

}  // namespace

class LabWorldTest : public QObject {
  Q_OBJECT

  QMap<QString, QString> _secrets;
  std::unique_ptr<SecureStore> _store =
      std::make_unique<SecureStore>(std::make_unique<MemorySecretBackend>(_secrets));
  std::unique_ptr<ApiClient> _api;
  std::unique_ptr<QProcess> _service;
  std::unique_ptr<AppSettings> _settings;
  std::unique_ptr<WindowsVpnEngine> _engine;
  std::unique_ptr<ConnectionController> _controller;
  QString _before;

  ConnectionController& controller() {
    _engine = std::make_unique<WindowsVpnEngine>();
    _controller = std::make_unique<ConnectionController>(
        *_api, *_engine, *_settings, *_store,
        ConnectionController::Environment{.primaryApiBase = apiBases().front()});
    return *_controller;
  }

  // Connects (in automatic mode unless <node> is given) and waits for the tunnel, at most the sum of the
  // failing steps' limits, <stepLimits>, and a few seconds more. From the first switch to a later step
  // on, the uplink carries nothing but traffic to the nodes' endpoints.
  void connectThrough(std::chrono::milliseconds stepLimits, const QString& node = {}) {
    ConnectionController& connection = controller();
    await(connection.loadNodes());
    QCOMPARE(connection.nodes().size(), std::size_t{2});
    if (!node.isEmpty()) connection.selectNode(*std::ranges::find(connection.nodes(), node, &VpnNode::code));
    _before = hostState();
    bool switched = false;
    QObject::connect(&connection, &ConnectionController::changed, &connection, [&] {
      if (switched || connection.status().stage != VpnStage::switchingToFallback) return;
      switched = true;
      resetLeaks();
    });
    Sender sender;
    await(connection.connect());
    QTRY_COMPARE_WITH_TIMEOUT(connection.status().stage, VpnStage::connected, stepLimits.count() + 5000);
    QObject::disconnect(&connection, &ConnectionController::changed, &connection, nullptr);
    QCOMPARE(switched, stepLimits.count() > 0);
    if (switched) QCOMPARE(leaks(), 0);
  }

  // While connected nothing bypasses the tunnel, not even a program bound to the uplink, and of the DNS
  // servers only the tunnel's answer (the others are reached through the tunnel's routes otherwise).
  void verifyKillSwitchWhileConnected() {
    const bool proxyCore = isProxyCoreKind(*_controller->activeKind());
    resetLeaks();
    {
      Sender bound(uplink());
      Sender routed;
      QVERIFY(!dnsAnswers("198.51.100.1"));
      QCOMPARE(dnsAnswers("10.7.0.1"), !proxyCore);
      QCOMPARE(dnsAnswers("1.1.1.1"), proxyCore);
      QTest::qWait(500);
    }
    QCOMPARE(leaks(), 0);
  }

  // Through the tunnel: the internet host's page by its lab name, and the backend sees the node.
  void verifyTraffic(const QString& code) {
    QCOMPARE(run("curl", {"-sS", "--max-time", "5", "http://www.lab/"}), QStringLiteral("velmo lab world\n"));
    const std::optional<ConnectionCheck> check = await(_controller->check());
    QVERIFY(check.has_value());
    QVERIFY(check->ok);
    QVERIFY(check->node.has_value());
    QCOMPARE(check->node->code, code);
  }

  // The service's counters, as the controller polls them, grow with a download through the tunnel.
  void verifyCountersGrow() {
    QTRY_VERIFY_WITH_TIMEOUT(_controller->stats().has_value(), 5000);
    const VpnStats before = *_controller->stats();
    for (int i = 0; i < 20; ++i) (void)run("curl", {"-sS", "--max-time", "5", "http://www.lab/"});
    QTRY_VERIFY_WITH_TIMEOUT(_controller->stats()->bytesIn > before.bytesIn + 2000 &&
                                 _controller->stats()->bytesOut > before.bytesOut + 2000,
                             5000);
  }

 private slots:
  void initTestCase() {
    _api = std::make_unique<ApiClient>(
        *_store,
        ApiClientOptions{.bases = apiBases(),
                         .extraCa = QSslCertificate::fromPath(environment("WORLD_STATE") + "/ca.pem"),
                         .limits = {}});
    // Sign-in as a new user meets it: the code is issued before the account is approved.
    AuthController auth(*_api, *_store);
    await(auth.submitAccessKey(admin({"issue-code", "--email", "world@example.com", "--pending"})));
    QCOMPARE(auth.stage(), AuthStage::pendingApproval);
    QVERIFY(!await(auth.checkApproval()));
    admin({"approve", "--email", "world@example.com"});
    QVERIFY(await(auth.checkApproval()));
    QCOMPARE(auth.stage(), AuthStage::loggedIn);
    addPeer("lab-a", environment("WORLD_NODE_A"), environment("WORLD_A_DEV"));

    const QString xrayUuid = addPeer("lab-b", environment("WORLD_NODE_B"), environment("WORLD_B_DEV"));
    world({"proxy-nodes", environment("VELMO_PROXY_NODE_EXE"), xrayUuid});

    _service = startService();
    QVERIFY(_service->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(_defaultTokenPath().string())), 10000);
  }

  void cleanupTestCase() {
    if (!_service) return;
    _service->terminate();
    _service->waitForFinished(15000);
  }

  void init() {
    world({"unblock"});
    _settings = AppSettings::memory();
    NodeMemory memory(*_store, [] { return QDateTime::currentMSecsSinceEpoch(); });
    await(memory._forgetGood());
    await(memory._saveFailed({}));
  }

  // Every test ends disconnected with the host as it was before its connect.
  void cleanup() {
    if (!_controller) return;
    await(_controller->disconnect());
    QTRY_COMPARE_WITH_TIMEOUT(_engine->currentStatus().stage, VpnStage::disconnected, 15000);
    const QString after = hostState();
    _controller->dispose();
    _controller.reset();
    _engine.reset();
    QVERIFY2(after == _before, qPrintable(difference(_before, after)));
  }

  void automaticModeConnectsOverAmneziaWgAtNodeA() {
    QVERIFY(dnsAnswers("198.51.100.1"));
    connectThrough(0ms);
    QCOMPARE(_controller->activeKind(), TunnelKind::amneziawg);
    verifyTraffic("lab-a");
    verifyCountersGrow();
    verifyKillSwitchWhileConnected();
  }

  void plainWireGuardAgainstWireguardGo() {
    connectThrough(0ms, "lab-b");
    QCOMPARE(_controller->activeKind(), TunnelKind::wireguard);
    verifyTraffic("lab-b");
    verifyCountersGrow();
    verifyKillSwitchWhileConnected();
  }

  void proxyCoreOverTcp() {
    _settings->setTransportMode(TransportMode::xrayOnly);
    connectThrough(0ms, "lab-a");
    QCOMPARE(_controller->activeKind(), TunnelKind::xrayTcp);
    verifyTraffic("lab-a");
    verifyCountersGrow();
    verifyKillSwitchWhileConnected();
  }

  // The remembered kind leads at its node, so XHTTP goes first on the port that serves both.
  void proxyCoreOverXhttp() {
    NodeMemory memory(*_store, [] { return QDateTime::currentMSecsSinceEpoch(); });
    await(memory._rememberGood("lab-a", TunnelKind::xrayXhttp));
    connectThrough(0ms, "lab-a");
    QCOMPARE(_controller->activeKind(), TunnelKind::xrayXhttp);
    verifyTraffic("lab-a");
    verifyCountersGrow();
    verifyKillSwitchWhileConnected();
  }

  // Names resolve while connected though resolv.conf named the local stub, whose own server is out of
  // reach then; after the disconnect (cleanup) the stub is back.
  void namesResolveBehindALocalStubResolver() {
    QVERIFY(resolves("www.lab"));
    QVERIFY(dnsAnswers("127.0.0.53"));
    connectThrough(0ms);
    QVERIFY(resolves("api.lab"));
    QVERIFY(!dnsAnswers("127.0.0.53"));
    QVERIFY(run("cat", {"/etc/resolv.conf"}).contains("10.7.0.1"));
  }

  // Data goes out and nothing comes back: the controller leaves the stalled step for the next. From the
  // moment the tunnel drops until the next one carries traffic, nothing leaves beside the tunnels.
  void stallMovesToTheNextStep() {
    connectThrough(0ms);
    QCOMPARE(_controller->activeKind(), TunnelKind::amneziawg);
    world({"block", "amneziawg"});
    resetLeaks();
    {
      Sender sender;  // traffic the stall rule can see going out
      Sender bound(uplink());
      QTRY_COMPARE_WITH_TIMEOUT(_controller->activeKind(), TunnelKind::xrayTcp, 20000);
      QCOMPARE(leaks(), 0);
      QTRY_COMPARE_WITH_TIMEOUT(_controller->status().stage, VpnStage::connected, 10000);
    }
    QCOMPARE(leaks(), 0);
    verifyTraffic("lab-a");
  }

  // REALITY blocked under a connected proxy core: the connections and lookups the applications go on
  // making count as sent though none gets through, so the stall rule moves on.
  void blockedRealityUnderTheProxyCoreMovesToTheNextStep() {
    _settings->setTransportMode(TransportMode::xrayOnly);
    connectThrough(0ms, "lab-a");
    QCOMPARE(_controller->activeKind(), TunnelKind::xrayTcp);
    const QString address = run("getent", {"ahostsv4", "www.lab"}).section(u' ', 0, 0);
    BrowserLoad load(address);
    QTest::qWait(2000);  // a few requests through the tunnel, as before the censor steps in
    bool moved = false;
    QObject watching;  // the connection goes with it, however the test ends
    QObject::connect(_controller.get(), &ConnectionController::changed, &watching,
                     [&] { moved = moved || _controller->status().stage == VpnStage::switchingToFallback; });
    world({"block", "reality"});
    // The stall window, the dials' time-out and two polls.
    QTRY_VERIFY_WITH_TIMEOUT(moved, ConnectionController::stallWindowMs + 5000 + 4000);
  }

  void blockedAmneziaWgFailsOverToTheProxyCoreOverTcp() {
    world({"block", "amneziawg"});
    connectThrough(ConnectionController::wireGuardStepLimit);
    QCOMPARE(_controller->activeKind(), TunnelKind::xrayTcp);
    QCOMPARE(_controller->selectedNode()->code, QStringLiteral("lab-a"));
    verifyTraffic("lab-a");
  }

  void blockedNodeAGivesWayToNodeB() {
    world({"block", "node-a"});
    // amneziawg, xrayTcp, xrayXhttp and wireguard at A
    connectThrough(2 * ConnectionController::wireGuardStepLimit + 2 * ConnectionController::proxyStepLimit);
    QCOMPARE(_controller->activeKind(), TunnelKind::wireguard);
    verifyTraffic("lab-b");
    NodeMemory memory(*_store, [] { return QDateTime::currentMSecsSinceEpoch(); });
    QVERIFY(await(memory._recentlyFailed()).contains("lab-a"));
  }
};

QTEST_GUILESS_MAIN(LabWorldTest)
#include "lab_world_test.moc"
