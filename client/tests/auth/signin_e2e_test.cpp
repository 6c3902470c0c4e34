// The sign-in screens' models against the lab backend: a code typed as a person would reaches the
// pending stage, the pending screen's check sees the approval, and the request sheet's address lands in
// the backend's queue.

#include <QSignalSpy>
#include <QTest>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/features/auth/access_key.hpp"
#include "client/lib/features/auth/login_view_model.hpp"
#include "client/lib/features/auth/pending_view_model.hpp"
#include "client/lib/features/auth/request_access_view_model.hpp"
#include "client/tests/lab_backend.hpp"

using namespace velmo::client;

class SignInE2eTest : public testing::LabBackendTest {
  Q_OBJECT

 public:
  SignInE2eTest() : LabBackendTest(QStringLiteral("signin")) {}

 private:
  std::unique_ptr<ApiClient> _api;
  std::unique_ptr<AuthController> _auth;

  // The base's init gives each test a fresh store; this client is built over it.
  void start() {
    _auth.reset();
    _api = std::make_unique<ApiClient>(
        *_store, ApiClientOptions{.bases = _lab.bases(), .extraCa = _lab.caCertificates(), .limits = {}});
    _auth = std::make_unique<AuthController>(*_api, *_store);
  }

 private slots:

  void typedCodeReachesPendingThenApproval() {
    start();
    const auto [email, code] = account({"--pending"});
    LoginViewModel login;
    login.setAuth(_auth.get());
    // Typed in lower case with a space, as the field's formatter then shows it.
    login.setCode(formatAccessKey(code.left(7).toLower() + u' ' + code.mid(7)));
    QVERIFY(login.canSignIn());
    login.submit();
    QVERIFY(login.busy());
    QVERIFY(QTest::qWaitFor([&] { return !_auth->busy(); }, 30000));
    QCOMPARE(login.errorText(), QString());
    QCOMPARE(_auth->stage(), AuthStage::pendingApproval);

    PendingViewModel pending;
    pending.setAuth(_auth.get());
    QVERIFY2(pending.explanation().contains(email), qPrintable(pending.explanation()));
    QSignalSpy snackBars(&pending, &PendingViewModel::snackBarRequested);
    pending.check();
    QVERIFY(snackBars.wait(30000));
    QCOMPARE(_auth->stage(), AuthStage::pendingApproval);

    _lab.admin({"approve", "--email", email});
    pending.check();
    QVERIFY(QTest::qWaitFor([&] { return _auth->stage() == AuthStage::loggedIn; }, 30000));
    QTest::qWait(50);
    QCOMPARE(snackBars.size(), 1);  // approved: no "No change yet"
  }

  void wrongCodeShowsTheBackendsText() {
    start();
    LoginViewModel login;
    login.setAuth(_auth.get());
    login.setCode(formatAccessKey(u"zzzz0000zzzz0000"_qs));
    login.submit();
    QVERIFY(QTest::qWaitFor([&] { return !_auth->busy(); }, 30000));
    QCOMPARE(_auth->stage(), AuthStage::checking);
    QVERIFY(!login.errorText().isEmpty());
    QVERIFY(_auth->error()->text());  // the backend's own message, not a catalog text
    QCOMPARE(login.errorText(), *_auth->error()->text());
  }

  void requestReachesTheQueue() {
    start();
    RequestAccessViewModel sheet;
    sheet.setAuth(_auth.get());
    sheet.setEmail(u"  newcomer@example.com "_qs);
    sheet.send();
    QVERIFY(QTest::qWaitFor([&] { return !sheet.sending(); }, 30000));
    QCOMPARE(sheet.sheetErrorText(), QString());
    QVERIFY(sheet.sent());
    QVERIFY2(_lab.admin({"requests"}).contains("newcomer@example.com"), qPrintable(_lab.admin({"requests"})));
  }
};

QTEST_MAIN(SignInE2eTest)
#include "signin_e2e_test.moc"
