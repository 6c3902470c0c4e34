// The service client against a scripted control API: the token and its re-reading, change-only
// publication after the publishing step, failures as "service_unavailable", and the exact requests.

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "client/lib/core/vpn/windows_vpn_engine.hpp"
#include "client/tests/await.hpp"
#include "client/tests/scripted_control_api.hpp"

using namespace velmo::client;
using velmo::client::testing::ScriptedControlApi;

namespace {

// The file is closed when the function returns, so the whole token is on disk before an engine
// reads it. Truncating keeps no rest of a longer earlier token.
void writeToken(const QString& path, const QByteArray& token) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("can't write %s", qPrintable(path));
  file.write(token);
}

// The status is the signal's first argument. The index must be below the spy's size.
VpnStatus statusAt(const QSignalSpy& spy, qsizetype i) { return spy.at(i).at(0).value<VpnStatus>(); }

// Both route lists are filled although the style is "excluded", so the body test can show that
// only the list named by the style is sent. The same values appear in wireGuardBodyIsExact(), and
// the two must be changed together.
WireGuardSpec wireGuardSpec() {
  WireGuardSpec spec;
  spec.privateKey = "cHJpdmF0ZQ==";
  spec.addressV4 = "10.7.0.2";
  spec.addressV6 = "fd00::2";
  spec.dns = "10.7.0.1";
  spec.peerPublicKey = "cGVlcg==";
  spec.presharedKey = "";
  spec.endpoint = "203.0.113.5:51820";
  spec.nodeCode = "de-1";
  spec.mtu = 1280;
  spec.routes = LanRoutes{{"10.0.0.0/8", "192.168.0.0/16"}, {"0.0.0.0/5"}, RouteStyle::excluded};
  spec.killSwitch = true;
  return spec;
}

}  // namespace

// Each test makes its own engine against a new scripted service. The engine polls the status by
// itself from the start, so many tests only set an answer and wait for it. As a local of the test,
// the engine is gone before the next init() replaces the service.
class WindowsVpnEngineTest : public QObject {
  Q_OBJECT

  QTemporaryDir _dir;
  QString _tokenPath;
  std::unique_ptr<ScriptedControlApi> _api;

  // Reads the token path and the service's address, so it can be used only after init(). Answers a
  // test wants from the first poll on have to be set before this call.
  std::unique_ptr<WindowsVpnEngine> engine() {
    return std::make_unique<WindowsVpnEngine>(_tokenPath.toStdString(), _api->base());
  }

 private slots:
  // The file has spaces and a newline around the token while the service expects the bare
  // "token-one", so a test can only get through if the engine trims what it reads.
  void init() {
    _tokenPath = _dir.filePath("control-token");
    writeToken(_tokenPath, "  token-one\n");
    _api = std::make_unique<ScriptedControlApi>();
    _api->setToken("token-one");
    _api->answer("/v1/version", {200, "{\"version\":\"1\"}"});
    _api->answer("/v1/status", ScriptedControlApi::status("\"stage\":\"disconnected\""));
  }

  // Three calls fail with the same status, so it may be published only once. The short wait after
  // the first signal gives a second one time to show up.
  void unreachableServicePublishesOneServiceUnavailable() {
    _api->stopListening();
    auto vpn = engine();
    QSignalSpy spy(vpn.get(), &VpnEngine::statusChanged);
    QVERIFY(!testing::await(vpn->requestPermission()));
    QVERIFY(!testing::await(vpn->requestPermission()));
    testing::await(vpn->stop());
    QTRY_COMPARE(spy.size(), 1);
    QTest::qWait(50);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(statusAt(spy, 0), (VpnStatus{VpnStage::error, {}, {}, QString("service_unavailable")}));
  }

  // Without a token the engine must not even try: the failure is reported with no request sent,
  // not with one lacking authorization.
  void missingTokenFileSendsNothing() {
    QFile::remove(_tokenPath);
    auto vpn = engine();
    QVERIFY(!testing::await(vpn->requestPermission()));
    QCOMPARE(vpn->currentStatus().error, QString("service_unavailable"));
    QVERIFY(_api->requests().isEmpty());
  }

  // The first call makes the engine read "token-one". The service then changes its token, so the
  // next call is refused once, reads the file again and repeats the request with "token-two". The
  // last two version requests show this order.
  void newTokenIsReadAfterA401() {
    auto vpn = engine();
    QVERIFY(testing::await(vpn->requestPermission()));
    writeToken(_tokenPath, "token-two");  // the service restarted
    _api->setToken("token-two");
    QSignalSpy spy(vpn.get(), &VpnEngine::statusChanged);
    QVERIFY(testing::await(vpn->requestPermission()));
    const auto versions = _api->requestsTo("/v1/version");
    QCOMPARE(versions.back().header("authorization"), "Bearer token-two");
    QCOMPARE(versions[versions.size() - 2].header("authorization"), "Bearer token-one");
    // A refusal that the new token cured must stay internal; the wait lets late signals arrive
    // before they are checked.
    QTest::qWait(50);
    for (qsizetype i = 0; i < spy.size(); ++i) QVERIFY(statusAt(spy, i).stage != VpnStage::error);
  }

  // The file still holds the old token, so reading it again can't help. Two requests, the first
  // and a single repeat, show that the engine then gives up.
  void secondRefusalIsPassedOn() {
    auto vpn = engine();
    _api->setToken("a token nobody has");
    QVERIFY(!testing::await(vpn->requestPermission()));
    QCOMPARE(_api->requestsTo("/v1/version").size(), 2);  // read again once, not for ever
    QCOMPARE(vpn->currentStatus().error, QString("service_unavailable"));
  }

  // Unknown words don't spoil the rest of an answer: "warming up" becomes disconnected but keeps
  // its transport xray, and "ipsec" becomes no transport but keeps the stage connecting. An empty
  // error text is read as no error.
  void statusAnswersAreRead_data() {
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<VpnStatus>("expected");
    QTest::newRow("connected") << QByteArray(
                                      R"("stage":"connected","transport":"wireguard","nodeCode":"de-1")")
                               << VpnStatus{
                                      VpnStage::connected, VpnTransport::wireguard, QString("de-1"), {}};
    QTest::newRow("unknown stage") << QByteArray(R"("stage":"warming up","transport":"xray")")
                                   << VpnStatus{VpnStage::disconnected, VpnTransport::xray, {}, {}};
    QTest::newRow("empty error is none")
        << QByteArray(R"("stage":"connecting","transport":"ipsec","error":"")")
        << VpnStatus{VpnStage::connecting, {}, {}, {}};
    QTest::newRow("error code") << QByteArray(R"("stage":"error","error":"transport_blocked")")
                                << VpnStatus{VpnStage::error, {}, {}, QString("transport_blocked")};
  }
  // No command is given; polling alone has to bring the expected status.
  void statusAnswersAreRead() {
    QFETCH(QByteArray, members);
    QFETCH(VpnStatus, expected);
    _api->answer("/v1/status", ScriptedControlApi::status(members));
    auto vpn = engine();
    QTRY_COMPARE(vpn->currentStatus(), expected);
  }

  // Each poll raises the counter by 1000, so the third answer has 3000.7 bytes in, read as 3000,
  // and a null for bytes out, read as 0. Stage and transport stay the same, so only the first of
  // these answers is published.
  void countersAreKeptButOnlyChangesPublished() {
    int polls = 0;
    _api->answer("/v1/status", [&](const auto&) {
      ++polls;
      return ScriptedControlApi::status(R"("stage":"connected","transport":"xray","bytesIn":)" +
                                        QByteArray::number(polls * 1000) + R"(.7,"bytesOut":null)");
    });
    auto vpn = engine();
    QSignalSpy spy(vpn.get(), &VpnEngine::statusChanged);
    QTRY_VERIFY_WITH_TIMEOUT(polls >= 3, 5000);
    // Compared by retrying, because another poll may raise the count while the stats are awaited.
    QTRY_COMPARE(testing::await(vpn->stats()), (std::optional<VpnStats>{VpnStats{polls * 1000, 0}}));
    QCOMPARE(spy.size(), 1);
  }

  // A counter that is no number makes the whole answer void. Its stage "error" is readable but
  // must not be taken over either, and the earlier count of 5 stays.
  void brokenStatusKeepsTheLastOne() {
    _api->answer("/v1/status", ScriptedControlApi::status(R"("stage":"connected","bytesIn":5)"));
    auto vpn = engine();
    QTRY_COMPARE(vpn->currentStatus().stage, VpnStage::connected);
    _api->answer("/v1/status", ScriptedControlApi::status(R"("stage":"error","bytesIn":"many")"));
    const qsizetype before = _api->requestsTo("/v1/status").size();
    // Waits for two further polls, since the first may have reached the service without its answer
    // having been read yet.
    QTRY_VERIFY(_api->requestsTo("/v1/status").size() > before + 1);
    QCOMPARE(vpn->currentStatus().stage, VpnStage::connected);
    QCOMPARE(testing::await(vpn->stats())->bytesIn, 5);
  }

  // The status changes at once, while the signal follows only after the current step has returned
  // to the event loop. A receiver therefore never runs in the middle of the call that changed the
  // status.
  void statusIsDeliveredAfterThePublishingStep() {
    auto vpn = engine();
    QSignalSpy spy(vpn.get(), &VpnEngine::statusChanged);
    _api->answer("/v1/wireguard", {202, {}});
    auto start = vpn->startWireGuard(wireGuardSpec());  // runs up to its first wait
    QCOMPARE(vpn->currentStatus().stage, VpnStage::connecting);
    QCOMPARE(spy.size(), 0);
    // The task is held in a variable so that the state between its start and its end can be
    // checked, then moved into await().
    testing::await(std::move(start));
    QTRY_VERIFY(spy.size() >= 1);
    QCOMPARE(statusAt(spy, 0),
             (VpnStatus{VpnStage::connecting, VpnTransport::wireguard, QString("de-1"), {}}));
  }

  // The old error and the new start cross: a status request sent before the start is answered
  // after it. Publishing that answer would show the new attempt as failed.
  void aPollOlderThanAStartIsNotPublished() {
    QByteArray stage = R"("stage":"error","transport":"wireguard","error":"server_no_response")";
    _api->answer("/v1/status", [&](const auto&) { return ScriptedControlApi::status(stage); });
    _api->answer("/v1/wireguard", [&](const auto&) {
      stage = R"("stage":"connecting","transport":"wireguard","nodeCode":"de-1")";
      return testing::ScriptedAnswer{202, {}};
    });
    auto vpn = engine();
    QTRY_COMPARE(vpn->currentStatus().stage, VpnStage::error);
    // A poll is under way, its answer (still the old error) held back, when the next start goes out.
    _api->delayAnswers("/v1/status", 400);
    // The count is taken after the delay is set, so the next request to arrive is one whose answer
    // is held back.
    const qsizetype polls = _api->requestsTo("/v1/status").size();
    QTRY_VERIFY_WITH_TIMEOUT(_api->requestsTo("/v1/status").size() > polls, 2000);
    // Later polls answer without delay again, so only the held one is late.
    _api->delayAnswers("/v1/status", 0);
    QSignalSpy spy(vpn.get(), &VpnEngine::statusChanged);
    testing::await(vpn->startWireGuard(wireGuardSpec()));
    // Longer than the 400 ms delay, so the old answer arrives during this wait and has its chance
    // to do harm.
    QTest::qWait(600);
    for (qsizetype i = 0; i < spy.size(); ++i) QVERIFY(statusAt(spy, i).stage != VpnStage::error);
    QCOMPARE(vpn->currentStatus().stage, VpnStage::connecting);
  }

  // A start answered with 400 instead of 202 ends as an error status, not as an exception. The
  // status names neither transport nor node.
  void commandNotAcceptedIsServiceUnavailable() {
    _api->answer("/v1/xray", {400, "bad"});
    auto vpn = engine();
    testing::await(vpn->startXray(XraySpec{}));
    QCOMPARE(vpn->currentStatus(), (VpnStatus{VpnStage::error, {}, {}, QString("service_unavailable")}));
  }

  // The comparison doesn't retry, so the status must already have been read when the awaited
  // command ends; waiting for the next regular poll would be too late.
  void acceptedCommandReadsTheStatusAtOnce() {
    _api->answer("/v1/stop", {202, {}});
    _api->answer("/v1/status", ScriptedControlApi::status(R"("stage":"disconnecting")"));
    auto vpn = engine();
    testing::await(vpn->stop());
    QCOMPARE(vpn->currentStatus().stage, VpnStage::disconnecting);
  }

  void wireGuardBodyIsExact() {
    _api->answer("/v1/wireguard", {202, {}});
    auto vpn = engine();
    testing::await(vpn->startWireGuard(wireGuardSpec()));
    // If no request came, value(0) gives an empty one and the comparisons below fail, where an
    // index out of range would end the test program.
    const auto request = _api->requestsTo("/v1/wireguard").value(0);
    QCOMPARE(request.method, "POST");
    QCOMPARE(
        request.body,
        R"({"privateKey":"cHJpdmF0ZQ==","addressV4":"10.7.0.2","addressV6":"fd00::2","dns":"10.7.0.1",)"
        R"("peerPublicKey":"cGVlcg==","presharedKey":"","endpoint":"203.0.113.5:51820","nodeCode":"de-1",)"
        R"("mtu":1280,"killSwitch":true,"excludedRoutes":"10.0.0.0/8,192.168.0.0/16","includedRoutes":""})");
    QCOMPARE(request.header("content-type"), "application/json");
    QCOMPARE(request.header("authorization"), "Bearer token-one");
  }

  void xrayBodyIsExact() {
    _api->answer("/v1/xray", {202, {}});
    auto vpn = engine();
    // The members are given by position, so this list depends on the order in which XraySpec
    // declares them.
    XraySpec spec{"uuid-1",
                  "203.0.113.5:443",
                  "pk",
                  "ab",
                  "www.example.com",
                  "xtls-rprx-vision",
                  "chrome",
                  "fi-2",
                  LanRoutes{{"10.0.0.0/8"}, {"0.0.0.0/5", "8.0.0.0/7"}, RouteStyle::included},
                  "xhttp",
                  QString("/x"),
                  "https://api.example/v1/probe",
                  {"a.exe", "b.exe"},
                  false};
    testing::await(vpn->startXray(spec));
    QCOMPARE(_api->requestsTo("/v1/xray").value(0).body,
             R"({"uuid":"uuid-1","endpoint":"203.0.113.5:443","publicKey":"pk","shortId":"ab",)"
             R"("sni":"www.example.com","flow":"xtls-rprx-vision","fingerprint":"chrome","nodeCode":"fi-2",)"
             R"("network":"xhttp","xhttpPath":"/x","probeUrl":"https://api.example/v1/probe",)"
             R"("disallowedApps":"a.exe,b.exe","killSwitch":false,"excludedRoutes":"",)"
             R"("includedRoutes":"0.0.0.0/5,8.0.0.0/7"})");
  }

  // A command without parameters still has "{}" as its body, while a status request has none.
  void stopSendsAnEmptyObjectWithoutContentType() {
    _api->answer("/v1/stop", {202, {}});
    auto vpn = engine();
    testing::await(vpn->stop());
    const auto request = _api->requestsTo("/v1/stop").value(0);
    QCOMPARE(request.body, "{}");
    QVERIFY(!request.hasHeader("content-type"));
    QCOMPARE(_api->requestsTo("/v1/status").value(0).body, QByteArray());
  }

  // Checks each request received, the polls included, against the allowed names, and a failure
  // prints the header that was too many. The names are compared in lower case.
  void requestsCarryNoOtherHeaders() {
    _api->answer("/v1/stop", {202, {}});
    auto vpn = engine();
    testing::await(vpn->stop());
    const QList<QByteArray> allowed{"host", "content-length", "connection", "authorization", "content-type"};
    for (const auto& request : _api->requests())
      for (const auto& [name, value] : request.headers)
        QVERIFY2(allowed.contains(name), (name + ": " + value).constData());
  }

  // After a start the engine polls faster until the stage settles. With 5 status requests counted
  // at the start, at least 8 must be there 600 ms later; once connected, 500 ms may add one at
  // most.
  void startedCommandIsFollowedClosely() {
    _api->answer("/v1/wireguard", {202, {}});
    _api->answer("/v1/status", ScriptedControlApi::status(R"("stage":"connecting","transport":"wireguard")"));
    auto vpn = engine();
    testing::await(vpn->startWireGuard(wireGuardSpec()));
    const qsizetype polls = _api->requestsTo("/v1/status").size();
    QTest::qWait(600);  // less than one normal poll
    QVERIFY(_api->requestsTo("/v1/status").size() >= polls + 3);
    _api->answer("/v1/status", ScriptedControlApi::status(R"("stage":"connected","transport":"wireguard")"));
    QTRY_COMPARE(vpn->currentStatus().stage, VpnStage::connected);
    // A poll planned while the engine was still in its fast rhythm may yet go out; this wait lets
    // it pass before the count is taken.
    QTest::qWait(150);
    const qsizetype settled = _api->requestsTo("/v1/status").size();
    QTest::qWait(500);
    QVERIFY(_api->requestsTo("/v1/status").size() <= settled + 1);  // back to the normal poll
  }

  // The engine object stays alive after dispose(), so the silence comes from disposing and not
  // from destruction. The spy is attached afterwards and counts only signals that should no longer
  // come.
  void disposeEndsPollingAndDelivery() {
    auto vpn = engine();
    QTRY_VERIFY(!_api->requestsTo("/v1/status").isEmpty());
    testing::await(vpn->dispose());
    QSignalSpy spy(vpn.get(), &VpnEngine::statusChanged);
    const qsizetype polls = _api->requestsTo("/v1/status").size();
    QTest::qWait(1000);
    QVERIFY(_api->requestsTo("/v1/status").size() <= polls + 1);  // one may have been under way
    QCOMPARE(spy.size(), 0);
  }
};

// Polling and the local sockets run on the event loop of this main; no GUI is needed.
QTEST_GUILESS_MAIN(WindowsVpnEngineTest)
#include "windows_vpn_engine_test.moc"
