// WindowsVpnEngine against the real velmovpn-service, run by client_service.sh inside a network
// namespace with a WireGuard node: the engine's view of a stopped, restarted and working service.

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "client/lib/core/vpn/windows_vpn_engine.hpp"
#include "client/tests/await.hpp"

using namespace velmo::client;

namespace {

QString environment(const char* name) { return qEnvironmentVariable(name); }

// A missing file reads as empty, so startService can poll this before the service has written
// anything.
QByteArray tokenFileText() {
  QFile file(QString::fromStdString(_defaultTokenPath().string()));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Unpacks the recorded signals in order of delivery, so a test can compare the whole sequence and
// notice an extra status.
QList<VpnStatus> delivered(const QSignalSpy& spy) {
  QList<VpnStatus> statuses;
  for (const QList<QVariant>& arguments : spy) statuses.append(arguments.at(0).value<VpnStatus>());
  return statuses;
}

}  // namespace

// Each case decides whether a service runs: the first starts none, the others call startService,
// and cleanup stops whatever is still held, also after a failed case. The token file on disk is
// shared by the cases, so stopService has to remove it.
class ServiceEngineTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QProcess> _service;

  // Starts the service in debug mode and waits until it has written a token other than `previous`.
  void startService(const QByteArray& previous = {}) {
    _service = std::make_unique<QProcess>();
    _service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _service->start(environment("VELMO_SERVICE_EXE"), {"debug"});
    QVERIFY(_service->waitForStarted());
    // A started process may not have written its token yet, so the file's content is the sign of
    // readiness, not waitForStarted.
    QTRY_VERIFY_WITH_TIMEOUT(!tokenFileText().trimmed().isEmpty() && tokenFileText() != previous, 10000);
  }
  void stopService() {
    // cleanup also runs after a case that started no service.
    if (!_service) return;
    _service->terminate();
    QVERIFY(_service->waitForFinished(15000));
    _service.reset();
    // Removed only once the process has ended. A token left here would satisfy the next
    // startService without `previous` at once, before the new service is ready.
    QFile::remove(QString::fromStdString(_defaultTokenPath().string()));
  }

 private slots:
  void cleanup() { stopService(); }

  void stoppedServiceIsOneServiceUnavailable() {
    WindowsVpnEngine engine;
    QSignalSpy spy(&engine, &VpnEngine::statusChanged);
    QVERIFY(!testing::await(engine.requestPermission()));
    QVERIFY(!testing::await(engine.requestPermission()));
    QTest::qWait(1600);  // two polls more
    // Two refused requests and the polls must together deliver one error: a repeated status is not
    // signalled again.
    QCOMPARE(delivered(spy),
             (QList<VpnStatus>{VpnStatus{VpnStage::error, {}, {}, QString("service_unavailable")}}));
  }

  void restartedServiceIsFoundWithItsNewToken() {
    startService();
    WindowsVpnEngine engine;
    QVERIFY(testing::await(engine.requestPermission()));
    // Read before stopService, which deletes the file.
    const QByteArray firstToken = tokenFileText();
    stopService();
    startService(firstToken);
    // Attached only after the restart, so an error met while the service was down does not count.
    // The engine is the same one, which must now pick up the second token.
    QSignalSpy spy(&engine, &VpnEngine::statusChanged);
    QVERIFY(testing::await(engine.requestPermission()));
    QTest::qWait(1600);
    for (const VpnStatus& status : delivered(spy)) QVERIFY(status.stage != VpnStage::error);
  }

  void wireGuardTunnelComesUpAndGoes() {
    startService();
    WindowsVpnEngine engine;
    // Polls are not serialised: one still under way when the start is sent would publish its older
    // "disconnected" in between.
    QTest::qWait(300);
    // Created after the wait, so earlier statuses stay out of the exact list compared below.
    QSignalSpy spy(&engine, &VpnEngine::statusChanged);
    WireGuardSpec spec;
    spec.privateKey = environment("VELMO_TEST_CLIENT_KEY");
    spec.addressV4 = "10.77.0.2";
    spec.addressV6 = "fd77::2";
    spec.dns = "10.77.0.1";
    spec.peerPublicKey = environment("VELMO_TEST_NODE_KEY");
    spec.endpoint = environment("VELMO_TEST_ENDPOINT");
    spec.nodeCode = "lab-1";
    spec.mtu = 1420;
    spec.routes = LanRoutes::limited({}, {"10.77.0.2/16", "10.77.0.1/32"}, RouteStyle::excluded);
    spec.killSwitch = true;
    testing::await(engine.startWireGuard(spec));
    // The end of the start call is not taken as proof of a connection; the stage is polled for up
    // to 20 seconds, and a failure prints the last stage and error.
    QTRY_VERIFY2_WITH_TIMEOUT(engine.currentStatus().stage == VpnStage::connected,
                              qPrintable(vpnStageName(engine.currentStatus().stage) + u' ' +
                                         engine.currentStatus().error.value_or("")),
                              20000);
    QTest::qWait(1500);  // polls that find the same status deliver nothing
    const VpnStatus connecting{VpnStage::connecting, VpnTransport::wireguard, QString("lab-1"), {}};
    const VpnStatus connected{VpnStage::connected, VpnTransport::wireguard, QString("lab-1"), {}};
    QStringList stages;
    for (const VpnStatus& status : delivered(spy)) stages << vpnStageName(status.stage);
    // Exactly these two, in this order: a repeat, a stray "disconnected" or a missing transport or
    // node code fails the case.
    QVERIFY2(delivered(spy) == (QList<VpnStatus>{connecting, connected}), qPrintable(stages.join(u' ')));

    QProcess ping;
    ping.start("ping", {"-c", "3", "-W", "2", "10.77.0.1"});
    QVERIFY(ping.waitForFinished(10000));
    QCOMPARE(ping.exitCode(), 0);
    // Asks for fresh stats on each try, as the counter may trail the ping's replies.
    QTRY_VERIFY_WITH_TIMEOUT(testing::await(engine.stats())->bytesIn > 0, 5000);

    testing::await(engine.stop());
    QTRY_COMPARE_WITH_TIMEOUT(engine.currentStatus().stage, VpnStage::disconnected, 10000);
  }
};

// Runs on QCoreApplication, which gives the event loop without needing a display.
QTEST_GUILESS_MAIN(ServiceEngineTest)
#include "service_engine_test.moc"
