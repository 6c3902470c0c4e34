// AuthController against a scripted backend: the answers the lab can't give on cue (a 401 while the
// refresh fails for another reason, a sign-out that can't get through, a chosen status at start-up).

#include <QTemporaryDir>
#include <QTest>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/app_log.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/tests/await.hpp"
#include "client/tests/memory_secret_backend.hpp"
#include "client/tests/scripted_backend_test.hpp"

using namespace velmo::client;
using testing::await;
using testing::response;

namespace {

const QByteArray tokens = R"({"accessToken":"A","refreshToken":"R"})";
const QByteArray pendingAccount = R"({"id":"a","email":"e@example.com","status":"pending"})";
const QByteArray unauthorized = R"({"error":"token_expired","message":"Expired."})";

}  // namespace

class AuthControllerTest : public testing::ScriptedBackendTest {
  Q_OBJECT

  std::unique_ptr<AuthController> _auth;

  static bool logHas(const QString& text) {
    const QStringList lines = AppLog::lines();
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
  }

  // Signed in to an account that awaits approval; afterwards every request meets 401 and the refresh
  // fails without refusing the token (a server error), so the approval check's own sign-out runs.
  void pendingThenUnauthorized(std::optional<QByteArray> logoutAnswer) {
    _peer->respond([](const QByteArray& request) -> std::optional<QByteArray> {
      if (request.startsWith("POST /v1/auth/key")) return response(200, tokens);
      return response(200, pendingAccount);
    });
    await(_auth->submitAccessKey("CODE"));
    QCOMPARE(_auth->stage(), AuthStage::pendingApproval);
    _peer->respond([logoutAnswer](const QByteArray& request) -> std::optional<QByteArray> {
      if (request.startsWith("POST /v1/auth/refresh")) return response(500, "");
      if (request.startsWith("POST /v1/auth/logout")) return logoutAnswer.value_or(QByteArray());
      return response(401, unauthorized);
    });
  }

 private slots:
  void initTestCase() { usePrivatePreferences(); }

  void init() {
    _auth.reset();
    resetBackend();
    _auth = std::make_unique<AuthController>(*_api, *_store);
  }

  void cleanup() {
    _auth.reset();
    _api.reset();
  }

  // Only a 401 on entering the account means signed out; any other failure leaves the sign-in stored
  // and the offline screen, whose retry may succeed.
  void bootstrapAnswers_data() {
    QTest::addColumn<QByteArray>("me");
    QTest::addColumn<AuthStage>("stage");
    QTest::newRow("401") << response(401, unauthorized) << AuthStage::loggedOut;
    QTest::newRow("403") << response(403, R"({"error":"forbidden","message":"No."})") << AuthStage::offline;
    QTest::newRow("404") << response(404, "") << AuthStage::offline;
    QTest::newRow("500") << response(500, "") << AuthStage::offline;
    QTest::newRow("503") << response(503, "") << AuthStage::offline;
    QTest::newRow("a broken account") << response(200, R"({"id":"a"})") << AuthStage::offline;
  }
  void bootstrapAnswers() {
    QFETCH(QByteArray, me);
    QFETCH(AuthStage, stage);
    _secrets.insert("solvane.refresh_token", "R0");
    _peer->respond([me](const QByteArray& request) -> std::optional<QByteArray> {
      if (request.startsWith("POST /v1/auth/refresh")) return response(200, tokens);
      return me;
    });
    await(_auth->bootstrap());
    QCOMPARE(_auth->stage(), stage);
    QVERIFY(!_auth->busy());
    QCOMPARE(_auth->error(), std::nullopt);
  }

  void bootstrapLogsWhatElseWentWrong() {
    _secrets.insert("solvane.refresh_token", "R0");
    _peer->respond([](const QByteArray& request) -> std::optional<QByteArray> {
      if (request.startsWith("POST /v1/auth/refresh")) return response(200, tokens);
      return response(200, "[]");
    });
    await(_auth->bootstrap());
    QCOMPARE(_auth->stage(), AuthStage::offline);
    QVERIFY(logHas("enter account failed: FormatException"));
  }

  // The approval check signs out itself, as `logout` does: the backend is told and the store wiped.
  void approvalCheckMeetingUnauthorizedSignsOut() {
    pendingThenUnauthorized(response(200, "{}"));
    QVERIFY(!await(_auth->checkApproval()));
    QCOMPARE(_auth->stage(), AuthStage::loggedOut);
    QVERIFY(!_auth->busy());
    QCOMPARE(_auth->error(), std::nullopt);
    QCOMPARE(_auth->account(), std::nullopt);
    QCOMPARE(_peer->count("POST /v1/auth/logout"), 1);
    QVERIFY(_peer->requests().constLast().endsWith(R"({"refreshToken":"R"})"));
    QVERIFY(_secrets.isEmpty());
  }

  // A sign-out that can't get through has wiped the store already: signed out is the only stage left.
  void approvalCheckWhoseSignOutFailsEndsSignedOut() {
    pendingThenUnauthorized(std::nullopt);  // the connection closes without an answer
    QVERIFY(!await(_auth->checkApproval()));
    QCOMPARE(_auth->stage(), AuthStage::loggedOut);
    QVERIFY(!_auth->busy());
    QCOMPARE(_auth->account(), std::nullopt);
    QCOMPARE(_peer->count("POST /v1/auth/logout"), 3);
    QVERIFY(_secrets.isEmpty());
    QVERIFY(logHas("logout failed: NetworkException"));
  }

  // Signing out while the backend can't be reached still signs out here: the store is wiped by then.
  void logoutThatCannotReachTheBackendEndsSignedOut() {
    _peer->respond([](const QByteArray& request) -> std::optional<QByteArray> {
      if (request.startsWith("POST /v1/auth/key")) return response(200, tokens);
      if (request.startsWith("POST /v1/auth/logout")) return QByteArray();  // closed without an answer
      return response(200, pendingAccount);
    });
    await(_auth->submitAccessKey("CODE"));
    QCOMPARE(_auth->stage(), AuthStage::pendingApproval);
    QVERIFY_THROWS_EXCEPTION(NetworkException, await(_auth->logout()));
    QCOMPARE(_auth->stage(), AuthStage::loggedOut);
    QCOMPARE(_auth->account(), std::nullopt);
    QVERIFY(_secrets.isEmpty());
  }
};

QTEST_GUILESS_MAIN(AuthControllerTest)
#include "auth_controller_test.moc"
