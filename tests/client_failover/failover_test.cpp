// ConnectionController, the real service and a real node, run by client_failover.sh inside a network
// namespace: the kill switch holds while the controller moves from a stalled step to the next and after
// the last step fails, and the attempt's end gives the uplink back.

#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/vpn/connection_controller.hpp"
#include "client/lib/core/vpn/windows_vpn_engine.hpp"
#include "client/tests/await.hpp"
#include "client/tests/lab_backend.hpp"

using namespace velmo::client;
using testing::await;

namespace {

QString environment(const char* name) { return qEnvironmentVariable(name); }

// Runs a command and gives its standard output; an exit code other than 0 throws.
QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(20000) || process.exitCode() != 0)
    throw std::runtime_error((program + u' ' + arguments.join(u' ') + QStringLiteral(": ") +
                              QString::fromUtf8(process.readAllStandardError()))
                                 .toStdString());
  return QString::fromUtf8(process.readAllStandardOutput());
}

QString inNode(QStringList arguments) {
  arguments.prepend(environment("VELMO_TEST_NODE_NS"));
  arguments.prepend("exec");
  arguments.prepend("netns");
  return run("ip", arguments);
}

// Packets of the client's seen on the node's side of the uplink other than WireGuard to the node.
qint64 leaks() {
  const QString listing = inNode({"nft", "list", "counter", "inet", "leaks", "outside"});
  const qsizetype at = listing.indexOf(u"packets ");
  return listing.mid(at + 8).section(u' ', 0, 0).toLongLong();
}

}  // namespace

class FailoverTest : public testing::LabBackendTest {
  Q_OBJECT

 public:
  FailoverTest() : LabBackendTest(QStringLiteral("failover")) {}

 private:
  std::unique_ptr<QProcess> _service;

 private slots:
  void cleanup() {
    if (!_service) return;
    _service->terminate();
    _service->waitForFinished(15000);
  }

  void killSwitchHoldsAcrossFailoverAndItsEnd() {
    const QString endpoint = environment("VELMO_TEST_ENDPOINT");
    const QString node =
        QStringLiteral(
            R"({"code":"lab-a","displayName":"Lab","countryCode":"DE","city":"Lab","tier":1,"spare":90,
      "exitIpv4":"203.0.113.1","wireguard":{"endpoint":"%1","publicKey":"%2"},
      "amneziawg":{"endpoint":"%1","publicKey":"%2","mtu":1380,"params":{"jc":4,"jmin":40,"jmax":70}}})")
            .arg(endpoint, environment("VELMO_TEST_NODE_KEY"));
    QTemporaryFile definition;
    QVERIFY(definition.open());
    definition.write(node.toUtf8());
    definition.close();
    _lab.admin({"add-node", "--file", definition.fileName()});

    ApiClient api(*_store,
                  ApiClientOptions{.bases = _lab.bases(), .extraCa = _lab.caCertificates(), .limits = {}});
    AuthController auth(api, *_store);
    await(auth.submitAccessKey(account().second));
    QCOMPARE(auth.stage(), AuthStage::loggedIn);
    // The node learns this device as its peer, as the backend tells nodes.
    const QStringList peer = _lab.admin({"node-peers", "--code", "lab-a"}).section(u'\n', 0, 0).split(u'\t');
    QCOMPARE(peer.size(), 4);
    QTemporaryFile presharedKey;
    QVERIFY(presharedKey.open());
    presharedKey.write(peer[1].toUtf8());
    presharedKey.close();
    inNode({"wg", "set", environment("VELMO_TEST_NODE_DEVICE"), "peer", peer[0], "preshared-key",
            presharedKey.fileName(), "allowed-ips", peer[2]});

    _service = std::make_unique<QProcess>();
    _service->setProcessChannelMode(QProcess::ForwardedChannels);
    _service->start(environment("VELMO_SERVICE_EXE"), {"debug"});
    QVERIFY(_service->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(_defaultTokenPath().string())), 10000);

    std::unique_ptr<AppSettings> settings = AppSettings::memory();
    WindowsVpnEngine engine;
    // Read at the moment the service reports the last step failed, before the controller (which hears of
    // it after this listener) sends its stop.
    std::optional<qint64> leaksAtFailure;
    QObject::connect(&engine, &VpnEngine::statusChanged, [&](const VpnStatus& status) {
      if (status.stage == VpnStage::error) leaksAtFailure = leaks();
    });
    ConnectionController controller(
        api, engine, *settings, *_store,
        ConnectionController::Environment{.primaryApiBase = _lab.bases().front()});
    await(controller.loadNodes());
    await(controller.connect());
    QTRY_COMPARE_WITH_TIMEOUT(controller.status().stage, VpnStage::connected, 20000);
    QCOMPARE(controller.activeKind(), TunnelKind::amneziawg);

    inNode({"nft", "reset", "counter", "inet", "leaks", "outside"});
    // The node stops answering: data goes out, nothing comes back. The controller notices the stall,
    // tries plain WireGuard, which cannot complete a handshake, and the service reports that step failed.
    inNode({"nft", "insert", "rule", "inet", "leaks", "ingress", "iifname",
            environment("VELMO_TEST_NODE_LINK"), "udp", "dport", "51820", "drop"});
    QTRY_COMPARE_WITH_TIMEOUT(controller.activeKind(), TunnelKind::wireguard, 30000);
    QCOMPARE(leaks(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(controller.message().has_value(), 30000);
    QCOMPARE(controller.message()->error(), AppError::allTransportsFailed);
    QCOMPARE(leaksAtFailure, std::optional<qint64>(0));

    // The attempt is over: the controller's stop takes the block away and the uplink works again.
    QTRY_COMPARE_WITH_TIMEOUT(engine.currentStatus().stage, VpnStage::disconnected, 15000);
    const qint64 before = leaks();
    QTRY_VERIFY_WITH_TIMEOUT(leaks() > before, 5000);
    controller.dispose();
  }
};

QTEST_GUILESS_MAIN(FailoverTest)
#include "failover_test.moc"
