// ApiClient against three lab backend servers on loopback: endpoint choice and memory, renewal,
// error answers and every endpoint of the API.

#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/api/backend_trust.hpp"
#include "client/lib/core/app_log.hpp"
#include "client/lib/core/preferences.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/lib/core/vpn/keys.hpp"
#include "client/tests/await.hpp"
#include "client/tests/lab_backend.hpp"

using namespace velmo::client;
using testing::await;

class ApiClientE2eTest : public testing::LabBackendTest {
  Q_OBJECT

 public:
  ApiClientE2eTest() : LabBackendTest(QStringLiteral("user")) {}

 private:
  std::unique_ptr<ApiClient> client(QStringList bases = {}, HttpLimits limits = {}) {
    return std::make_unique<ApiClient>(*_store,
                                       ApiClientOptions{.bases = bases.isEmpty() ? _lab.bases() : bases,
                                                        .extraCa = _lab.caCertificates(),
                                                        .limits = limits});
  }

  static QStringList logLinesContaining(const QString& text) {
    QStringList found;
    for (const QString& line : AppLog::lines()) {
      if (line.contains(text)) found << line;
    }
    return found;
  }

  static QString host(const QString& base) { return QUrl(base).host(); }

 private slots:
  void failoverToMirrorIsRemembered() {
    const auto [email, code] = account();
    _lab.setMode(0, "unreachable");
    {
      auto api = client();
      await(api->loginWithAccessKey(code));
      QCOMPARE(api->currentBase(), _lab.bases()[1]);
    }
    QCOMPARE(logLinesContaining("api " + host(_lab.bases()[0]) + " unreachable: ").size(), 1);
    QCOMPARE(logLinesContaining("api base -> ").size(), 1);
    QVERIFY(AppLog::lines().constLast().endsWith("api base -> " + host(_lab.bases()[1])));
    QCOMPARE(openPreferences()->value("solvane.api_base").toString(), _lab.bases()[1]);

    // The next run starts at mirror 1 even though the primary works again.
    _lab.setMode(0, "normal");
    auto next = client();
    QVERIFY(await(next->refreshSession()));
    QCOMPARE(await(next->me()).email, email);
    QCOMPARE(next->currentBase(), _lab.bases()[1]);
    QCOMPARE(logLinesContaining("api base -> ").size(), 1);
  }

  void attemptsStartAtThePreferredIndex() {
    const auto [email, code] = account();
    openPreferences()->setValue("solvane.api_base", _lab.bases()[2]);
    _lab.setMode(2, "unreachable");
    auto api = client();
    await(api->loginWithAccessKey(code));
    const QStringList lines = AppLog::lines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].contains("api " + host(_lab.bases()[2]) + " unreachable: "), qPrintable(lines[0]));
    QVERIFY2(lines[1].endsWith("api base -> " + host(_lab.bases()[0])), qPrintable(lines[1]));
    QCOMPARE(api->currentBase(), _lab.bases()[0]);
  }

  void allEndpointsUnreachablePassesTheLastFailureOn() {
    const auto [email, code] = account();
    _lab.setAllModes("unreachable");
    auto api = client();
    QVERIFY_THROWS_EXCEPTION(NetworkException, await(api->loginWithAccessKey(code)));
    QCOMPARE(logLinesContaining(" unreachable: ").size(), 3);
    QCOMPARE(api->currentBase(), _lab.bases()[0]);
  }

  void silentEndpointIsGivenUpAfterTheConnectLimit() {
    QTcpServer silent;  // accepts TCP and never speaks TLS
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString silentBase = QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort());
    const auto [email, code] = account();
    auto api = client(
        {silentBase, _lab.bases()[1], _lab.bases()[2]},
        HttpLimits{.connect = std::chrono::milliseconds(1500), .answer = std::chrono::milliseconds(15000)});
    await(api->loginWithAccessKey(code));
    QCOMPARE(
        logLinesContaining("api 127.0.0.1 unreachable: timeout error: no connection within 1500 ms").size(),
        1);
  }

  // The lab holds a silent endpoint's connections before the TLS handshake or after it, so each of
  // the two limits gives the endpoint up in its turn.
  void silentLabEndpoints_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("logged");
    QTest::newRow("before TLS") << "silent"
                                << "timeout error: no connection within 1000 ms";
    QTest::newRow("after TLS") << "silent-tls"
                               << "timeout error: no complete answer within 1500 ms";
  }
  void silentLabEndpoints() {
    QFETCH(QString, mode);
    QFETCH(QString, logged);
    const auto [email, code] = account();
    _lab.setMode(0, mode);
    auto api = client({}, HttpLimits{.connect = std::chrono::milliseconds(1000),
                                     .answer = std::chrono::milliseconds(1500)});
    await(api->loginWithAccessKey(code));
    QCOMPARE(logLinesContaining("api " + host(_lab.bases()[0]) + " unreachable: " + logged).size(), 1);
    QCOMPARE(api->currentBase(), _lab.bases()[1]);
  }

  void serverErrorIsNoReasonToFailOver() {
    const auto [email, code] = account();
    auto api = client();
    await(api->loginWithAccessKey(code));
    _lab.setMode(0, "unavailable");
    try {
      await(api->me());
      QFAIL("a 503 answer must fail");
    } catch (const ApiException& failure) {
      QCOMPARE(failure.statusCode(), 503);
    }
    QCOMPARE(logLinesContaining("api GET /v1/auth/me -> 503").size(), 1);
    QCOMPARE(logLinesContaining(" unreachable: ").size(), 0);
    QCOMPARE(api->currentBase(), _lab.bases()[0]);
  }

  void concurrentUnauthorizedAnswersKeepTheSession() {
    const auto [email, code] = account();
    auto api = client();
    bool sessionLost = false;
    api->setSessionLostCallback([&] { sessionLost = true; });
    await(api->loginWithAccessKey(code));
    const auto firstRefreshToken = await(_store->refreshToken());
    _lab.admin({"expire-access", "--email", email});
    // Without a grace period any second use of the rotated token ends the session.
    _lab.admin({"set", "refresh-grace", "0"});

    auto first = api->me();
    auto second = api->me();
    auto third = api->devices();
    // Two refreshes running at once would both present the same refresh token; the backend takes the
    // second use of a rotated token as theft and ends the whole session. So all three succeeding
    // with the session intact shows no refresh overlapped another. (That exactly one runs while they
    // all wait is pinned by the scripted-peer test; here timing decides whether a late 401 needs another.)
    QCOMPARE(await(std::move(first)).email, email);
    QCOMPARE(await(std::move(second)).email, email);
    QVERIFY(await(std::move(third)).empty());
    QVERIFY(!sessionLost);
    const auto rotated = await(_store->refreshToken());
    QVERIFY(rotated && rotated != firstRefreshToken);
  }

  // The primary renews the session and the answer is lost on the way back: the refresh goes on to
  // mirror 1 with the token the client still holds, and the session lives on.
  void lostRefreshAnswerKeepsTheSession() {
    const auto [email, code] = account();
    auto api = client();
    bool sessionLost = false;
    api->setSessionLostCallback([&] { sessionLost = true; });
    await(api->loginWithAccessKey(code));
    const auto sent = await(_store->refreshToken());
    _lab.admin({"hits", "--port", QString::number(_lab.port(0)), "--reset"});
    _lab.setMode(0, "drop");
    QVERIFY(await(api->refreshSession()));
    QVERIFY(!sessionLost);
    QVERIFY(
        _lab.admin({"hits", "--port", QString::number(_lab.port(0))}).contains("POST\t/v1/auth/refresh\t1"));
    QCOMPARE(api->currentBase(), _lab.bases()[1]);
    const auto renewed = await(_store->refreshToken());
    QVERIFY(renewed && renewed != sent);
    QCOMPARE(await(api->me()).email, email);
    _lab.setMode(0, "normal");
    QVERIFY(await(api->refreshSession()));  // the token kept is the one the backend now holds
  }

  void refusedRefreshEndsTheSession() {
    const auto [email, code] = account();
    auto api = client();
    int sessionLost = 0;
    api->setSessionLostCallback([&] { ++sessionLost; });
    await(api->loginWithAccessKey(code));
    _lab.admin({"end-sessions", "--email", email});
    try {
      await(api->me());
      QFAIL("the request must fail");
    } catch (const ApiException& failure) {
      QCOMPARE(failure.statusCode(), 401);
    }
    QCOMPARE(sessionLost, 1);
    QCOMPARE(await(_store->refreshToken()), std::nullopt);
    QVERIFY(!api->hasAccessToken());
  }

  void errorAnswersCarryTheBackendsCodeAndMessage() {
    auto api = client();
    api->setRequestLanguage("ru");
    try {
      await(api->loginWithAccessKey("AAAABBBBCCCCDDDD"));
      QFAIL("a wrong code must fail");
    } catch (const ApiException& failure) {
      QVERIFY(failure.statusCode() >= 400 && failure.statusCode() < 500);
      QCOMPARE(failure.error(), "invalid_access_key");
      QVERIFY2(failure.message().contains(QString::fromUtf8("код доступа")), qPrintable(failure.message()));
    }
  }

  void logoutWithoutRefreshTokenSendsNothingAndWipes() {
    await(_store->setDeviceId("d1"));
    await(_store->setWgPrivateKey("k"));
    _lab.setAllModes("unreachable");
    auto api = client();
    await(api->logout());
    QVERIFY(_secrets.isEmpty());
    QVERIFY(AppLog::lines().isEmpty());
  }

  void logoutWithNoEndpointWipesAndThenFails() {
    const auto [email, code] = account();
    auto api = client();
    await(api->loginWithAccessKey(code));
    _lab.setAllModes("unreachable");
    QVERIFY_THROWS_EXCEPTION(NetworkException, await(api->logout()));
    QVERIFY(_secrets.isEmpty());
    QVERIFY(!api->hasAccessToken());
  }

  void whoamiAsksThePrimaryOnly() {
    auto api = client();
    QCOMPARE(await(api->whoami()).ip, "127.0.0.1");
    _lab.setMode(0, "unreachable");
    QVERIFY_THROWS_EXCEPTION(NetworkException, await(api->whoami()));
    QVERIFY(AppLog::lines().isEmpty());
  }

  void whoamiAsksThePrimaryWhenAMirrorIsPreferred() {
    openPreferences()->setValue("solvane.api_base", _lab.bases()[1]);
    auto api = client();
    await(api->requestAccess("someone@example.com"));
    QCOMPARE(api->currentBase(), _lab.bases()[1]);
    for (int endpoint = 0; endpoint < 3; ++endpoint) {
      _lab.admin({"hits", "--port", QString::number(_lab.port(endpoint)), "--reset"});
    }
    QCOMPARE(await(api->whoami()).ip, "127.0.0.1");
    QCOMPARE(_lab.admin({"hits", "--port", QString::number(_lab.port(0))}), "GET\t/v1/ip\t1");
    QCOMPARE(_lab.admin({"hits", "--port", QString::number(_lab.port(1))}), "");
  }

  void everyEndpoint() {
    QTemporaryDir nodeDir;
    QFile nodeFile(nodeDir.filePath("node.json"));
    QVERIFY(nodeFile.open(QIODevice::WriteOnly));
    nodeFile.write(R"({"code": "e2e-fi1", "displayName": "Helsinki", "countryCode": "FI", "city": "Helsinki",
      "loadPercent": 10, "tier": 1, "spare": 80, "exitIpv4": "203.0.113.9",
      "wireguard": {"endpoint": "10.99.1.2:51820", "publicKey": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
      "amneziawg": {"endpoint": "10.99.1.2:51821", "publicKey": "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB=",
                    "params": {"h1": "100-200", "jc": 4, "jmin": 40, "jmax": 70, "i1": "<b 0x0a>"}},
      "xray": {"endpoint": "10.99.1.2:443", "publicKey": "cHVibGlj", "shortId": "6ba8", "sni": "www.example.com",
               "xhttp": {"path": "/xh"}}})");
    nodeFile.close();
    _lab.admin({"add-node", "--file", nodeFile.fileName()});

    const auto [email, code] = account({"--device-limit", "3"});
    auto api = client();
    await(api->loginWithAccessKey(code));
    const Account me = await(api->me());
    QCOMPARE(me.email, email);
    QVERIFY(!me.isPending());
    QCOMPARE(me.subscription.deviceLimit, 3);

    const WgKeyPair keys = await(generateWgKeyPair());
    const auto [device, privateKey] = await(api->createDevice("Linux", keys.publicKey));
    QCOMPARE(device.name, "Linux");
    QCOMPARE(device.platform, "linux");
    QVERIFY(!device.ipv4.isEmpty());
    await(api->renameDevice(device.id, "Work laptop"));
    const std::vector<Device> devices = await(api->devices());
    QCOMPARE(devices.size(), 1u);
    QCOMPARE(devices[0].name, "Work laptop");
    await(api->heartbeat(device.id));

    const NodeList nodes = await(api->nodes());
    const auto node = std::find_if(nodes.nodes.begin(), nodes.nodes.end(),
                                   [](const VpnNode& n) { return n.code == "e2e-fi1"; });
    QVERIFY(node != nodes.nodes.end());
    QVERIFY(node->amneziawg);
    QCOMPARE(node->amneziawg->obfuscation(), "jc=4\njmin=40\njmax=70\nh1=100-200\ni1=<b 0x0a>");
    QCOMPARE(node->xray->xhttpPath, std::optional<QString>("/xh"));

    const DeviceConfig config = await(api->deviceConfig(device.id, "e2e-fi1"));
    QCOMPARE(config.device.id, device.id);
    QVERIFY(!config.presharedKey.isEmpty());
    QVERIFY(!config.xrayUuid.isEmpty());
    QCOMPARE(config.node.code, "e2e-fi1");
    try {
      await(api->deviceConfig(device.id, "no/such node?x=1"));
      QFAIL("an unknown node must fail");
    } catch (const ApiException& failure) {
      QCOMPARE(failure.statusCode(), 404);
    }

    QVERIFY(_lab.admin({"accounts"}).contains(email + "\tactive\tfree\t3\t1\ten"));
    await(api->updateLocale("uk"));
    QVERIFY(_lab.admin({"accounts"}).contains(email + "\tactive\tfree\t3\t1\tuk"));
    const JsonObject meta{{"app", "test"}, {"os", "Linux"}};
    api->setRequestLanguage("ru");
    const QString answer = await(api->sendReport(device.id, {"3.07 09:05:03 line"}, "It broke", meta));
    QCOMPARE(answer, QString::fromUtf8("Спасибо! Мы получили ваше сообщение."));
    QVERIFY(_lab.admin({"reports"}).contains("It broke"));

    await(api->deleteDevice(device.id));
    QVERIFY(await(api->devices()).empty());
    QVERIFY(_lab.admin({"devices", "--email", email}).isEmpty());

    await(_store->setDeviceId("stale"));
    await(api->deleteAccount());
    QVERIFY(_secrets.isEmpty());
    QVERIFY(!api->hasAccessToken());
    QVERIFY(!_lab.admin({"accounts"}).contains(email));
  }

  // A release build trusts the system store only (nothing is compiled in), so the lab's certificate
  // is refused on every endpoint.
  void releaseTrustRefusesTheLabsCertificate() {
    ApiClient api(*_store, ApiClientOptions{.bases = _lab.bases(), .extraCa = {}, .limits = {}});
    try {
      await(api.whoami());
      QFAIL("the lab's certificate must be refused");
    } catch (const NetworkException& failure) {
      QCOMPARE(failure.kind(), NetworkException::Kind::tls);
    }
    QVERIFY_THROWS_EXCEPTION(NetworkException, await(api.me()));
    QCOMPARE(logLinesContaining(" unreachable: tls error: ").size(), 3);
  }

  // The trust this build compiles in: the lab's CA in lab builds (the servers here use it), the system
  // store alone in release builds.
  void thisBuildsTrust() {
    ApiClientOptions options = ApiClientOptions::fromBuild();
    options.bases = _lab.bases();
    ApiClient api(*_store, options);
    if (QStringLiteral(VELMO_BUILD_LAB_STATE).isEmpty()) {
      QVERIFY(options.extraCa.isEmpty());
      QVERIFY_THROWS_EXCEPTION(NetworkException, await(api.whoami()));
    } else {
      QCOMPARE(options.extraCa, _lab.caCertificates());
      QCOMPARE(await(api.whoami()).ip, "127.0.0.1");
    }
  }

  // Parsing the system store must not hold up the first frame: the constructor leaves it to a worker
  // and the first request waits for it. What the loader gives is the whole system part of the trust:
  // with the lab's CA standing in for the system store, the lab's servers are trusted.
  void systemStoreIsReadOnceOffTheConstructingThread() {
    const QList<QSslCertificate> labCa = _lab.caCertificates();
    QSemaphore constructed;
    std::atomic<int> loads = 0;
    std::atomic<bool> loadedOnCaller = true;
    std::atomic<bool> loadedAfterConstruction = false;
    QThread* const caller = QThread::currentThread();
    ApiClient api(*_store, ApiClientOptions{.bases = _lab.bases(),
                                            .extraCa = {},
                                            .limits = {},
                                            .systemCa = [&] {
                                              ++loads;
                                              loadedOnCaller = QThread::currentThread() == caller;
                                              loadedAfterConstruction = constructed.tryAcquire(1, 10000);
                                              return labCa;
                                            }});
    constructed.release();
    QCOMPARE(await(api.whoami()).ip, "127.0.0.1");
    QCOMPARE(await(api.whoami()).ip, "127.0.0.1");
    QCOMPARE(loads.load(), 1);
    QVERIFY(!loadedOnCaller);
    QVERIFY(loadedAfterConstruction);
  }

  // A store that cannot be read trusts nothing in its place, not even the extra CAs alone.
  void unreadableSystemStoreFailsClosed() {
    ApiClient api(*_store, ApiClientOptions{.bases = _lab.bases(),
                                            .extraCa = _lab.caCertificates(),
                                            .limits = {},
                                            .systemCa = []() -> QList<QSslCertificate> {
                                              throw std::runtime_error("no /etc/ssl/certs");
                                            }});
    try {
      await(api.whoami());
      QFAIL("a request must fail without the system store");
    } catch (const NetworkException& failure) {
      QCOMPARE(failure.kind(), NetworkException::Kind::tls);
      QVERIFY2(QString::fromUtf8(failure.what()).contains("no /etc/ssl/certs"), failure.what());
    }
    QVERIFY_THROWS_EXCEPTION(NetworkException, await(api.me()));
    QVERIFY(logLinesContaining(" unreachable: ").isEmpty());
  }

  // dispose() ends a request still waiting for the store, as it ends those on the network, instead of
  // leaving it to the store's read.
  void disposeEndsRequestsWaitingForTheStore() {
    // Shared with the worker, which still runs when this test is over.
    auto storeRead = std::make_shared<QSemaphore>();
    ApiClient api(*_store, ApiClientOptions{.bases = _lab.bases(),
                                            .extraCa = {},
                                            .limits = {},
                                            .systemCa = [storeRead, labCa = _lab.caCertificates()] {
                                              storeRead->tryAcquire(1, 10000);
                                              return labCa;
                                            }});
    std::exception_ptr failure;
    QCoro::Task<std::optional<SeenAddress>> waiting = testing::detail::capture(api.whoami(), &failure);
    QVERIFY(!waiting.isReady());
    api.dispose();
    QTRY_VERIFY(waiting.isReady());
    try {
      std::rethrow_exception(failure);
    } catch (const NetworkException& cancelled) {
      QCOMPARE(cancelled.kind(), NetworkException::Kind::other);
    }
    storeRead->release();
  }

  // The set a client verifies against: the system store as Qt reads it, then the extra CAs; nothing
  // else (Qt's own loading of roots on demand is off).
  void trustIsTheSystemStoreThenTheExtraCas() {
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    QVERIFY(!system.isEmpty());
    QCOMPARE(systemCaCertificatesOnce(), system);
    QCOMPARE(backendTls(system, {}).caCertificates(), system);
    QCOMPARE(backendTls(system, _lab.caCertificates()).caCertificates(), system + _lab.caCertificates());
    QCOMPARE(backendTls({}, _lab.caCertificates()).caCertificates(), _lab.caCertificates());
  }

  void disposedClientRefusesRequests() {
    auto api = client();
    api->dispose();
    QVERIFY_THROWS_EXCEPTION(std::logic_error, await(api->me()));
  }
};

QTEST_GUILESS_MAIN(ApiClientE2eTest)
#include "api_client_e2e_test.moc"
