// The sign-in screens' models against a scripted backend: when "Sign in" is enabled and what a submit
// sends, the request sheet's e-mail check and its outcomes, the pending screen's explanation, its
// "Check status" snack bar and the one approval check per return to the application.

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include "client/lib/core/auth_controller.hpp"
#include "client/lib/features/auth/login_view_model.hpp"
#include "client/lib/features/auth/pending_view_model.hpp"
#include "client/lib/features/auth/request_access_view_model.hpp"
#include "client/tests/await.hpp"
#include "client/tests/scripted_backend_test.hpp"

using namespace velmo::client;
using testing::await;
using testing::response;

namespace {

// Runs the login, request-access and pending models on a real AuthController whose HTTP requests
// are answered by a scripted peer. A test installs an answer function with respond(), acts on a
// model, lets the event loop run until the outcome shows, and then checks both the model's texts
// and the requests the peer recorded. The answer function returns bytes to reply, empty bytes to
// close the connection, or nullopt to hold the request. Models only borrow the controller, which
// init() rebuilds for each test.
const QByteArray tokens = R"({"accessToken":"A","refreshToken":"R"})";
const QByteArray pendingAccount = R"({"id":"a","email":"ann@example.com","status":"pending"})";
const QByteArray refused = R"({"error":"invalid_code","message":"Wrong access code."})";

// The body of the first request that began with `start`, or an empty array.
QByteArray bodyOf(const QList<QByteArray>& requests, const QByteArray& start) {
  // The first match wins, so a test that sends the same request twice sees only the earlier body.
  // The 4 skips the blank line that ends the HTTP headers.
  for (const QByteArray& request : requests)
    if (request.startsWith(start)) return request.mid(request.indexOf("\r\n\r\n") + 4);
  return {};
}

}  // namespace

class AuthScreensTest : public testing::ScriptedBackendTest {
  Q_OBJECT

  std::unique_ptr<AuthController> _auth;

  // Holds every request until release(): the controller stays busy meanwhile.
  void holdRequests() {
    _peer->respond([](const QByteArray&) -> std::optional<QByteArray> { return std::nullopt; });
  }

  // Signs in for real: the key request gets tokens and whatever else is asked gets the pending
  // account. The script stays installed afterwards, so a later status check also finds the account
  // pending unless a test replaces the script.
  void signInPending() {
    _peer->respond([](const QByteArray& request) -> std::optional<QByteArray> {
      if (request.startsWith("POST /v1/auth/key")) return response(200, tokens);
      return response(200, pendingAccount);
    });
    await(_auth->submitAccessKey(u"CODE"_qs));
    QCOMPARE(_auth->stage(), AuthStage::pendingApproval);
  }

  static void setApplicationState(Qt::ApplicationState state) {
    // Only the signal is emitted; the state qGuiApp itself reports does not change. Code under
    // test therefore has to go by the signal's argument for these tests to work.
    emit qGuiApp->applicationStateChanged(state);
  }

 private slots:
  void initTestCase() { usePrivatePreferences(); }

  void init() {
    // The old controller was built on *_api and *_store, so it goes before resetBackend() touches
    // them, and the new one is made only after that.
    _auth.reset();
    resetBackend();
    _auth = std::make_unique<AuthController>(*_api, *_store);
  }

  void cleanup() {
    // Nothing held may outlive the controller of this test.
    if (_peer) _peer->release();
    // Lets the event loop deliver what was just released while _auth still exists; it is not
    // destroyed until the next init().
    QTest::qWait(0);
  }

  void signInFollowsTheCodesCompleteness_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("fifteen") << "ABCD-1234-EFGH-567" << false;
    QTest::newRow("sixteen") << "ABCD-1234-EFGH-5678" << true;
    QTest::newRow("one deleted again") << "ABCD-1234-EFGH-567" << false;
  }

  void signInFollowsTheCodesCompleteness() {
    QFETCH(QString, code);
    QFETCH(bool, enabled);
    LoginViewModel model;
    model.setAuth(_auth.get());
    QSignalSpy changes(&model, &LoginViewModel::changed);
    model.setCode(code);
    QCOMPARE(model.canSignIn(), enabled);
    // Setting the empty code a new model already holds is no change and emits nothing; a different
    // code emits exactly one signal.
    QCOMPARE(changes.size(), code.isEmpty() ? 0 : 1);
  }

  void signInIsDisabledWhileBusy() {
    LoginViewModel model;
    model.setAuth(_auth.get());
    model.setCode(u"ABCD-1234-EFGH-5678"_qs);
    holdRequests();
    model.submit();
    // Once the peer holds the request, the sign-in is certainly under way and cannot finish, so
    // the busy checks below do not depend on timing.
    QVERIFY(QTest::qWaitFor([&] { return _peer->held() == 1; }));
    QVERIFY(model.busy());
    QVERIFY(!model.canSignIn());
    model.submit();  // Enter while the first sign-in runs
    // A request that must not be sent gives nothing to wait for, so the loop runs briefly to let a
    // wrong one show up.
    QTest::qWait(50);
    QCOMPARE(_peer->count("POST /v1/auth/key"), 1);
  }

  void submitSendsTheCodeAsShown() {
    LoginViewModel model;
    model.setAuth(_auth.get());
    _peer->respond([](const QByteArray&) { return std::optional(response(401, refused)); });
    model.setCode(u"ABCD-1234-EFGH-567"_qs);
    model.submit();  // Enter with fifteen characters
    QTest::qWait(50);
    // submit() checks completeness itself, since the Enter key can reach it while the button is
    // disabled.
    QCOMPARE(_peer->requests().size(), 0);

    model.setCode(u"ABCD-1234-EFGH-5678"_qs);
    model.submit();
    QVERIFY(QTest::qWaitFor([&] { return !model.busy() && !model.errorText().isEmpty(); }));
    // The dashes are part of what is sent; the backend gets the 19 characters on display, not the
    // 16 that count.
    QVERIFY2(bodyOf(_peer->requests(), "POST /v1/auth/key").contains("\"ABCD-1234-EFGH-5678\""),
             bodyOf(_peer->requests(), "POST /v1/auth/key").constData());
    QCOMPARE(model.errorText(), u"Wrong access code."_qs);
    QCOMPARE(_auth->stage(), AuthStage::checking);  // a failed sign-in changes no stage
  }

  // An error without a backend text is shown in the UI language and follows a change of it.
  void errorFollowsTheLanguage() {
    LoginViewModel model;
    model.setAuth(_auth.get());
    _peer->respond([](const QByteArray&) { return std::optional(QByteArray()); });  // closes unanswered
    model.setCode(u"ABCD-1234-EFGH-5678"_qs);
    model.submit();
    // The limit is raised from qWaitFor's default of five seconds to twenty, because a lost
    // connection may take longer to be reported than a refusal.
    QVERIFY(QTest::qWaitFor([&] { return !model.busy() && !model.errorText().isEmpty(); }, 20000));
    QCOMPARE(model.errorText(), u"No connection to the server"_qs);
    model.setLanguage(u"uk"_qs);
    // No new submit happens between these checks, so the model has to remember which error it was
    // and look up the text for the current language.
    QCOMPARE(model.errorText(), u"Немає зв'язку з сервером"_qs);
    model.setLanguage(u"de"_qs);  // no catalog: the fallback
    QCOMPARE(model.errorText(), u"No connection to the server"_qs);
  }

  void emailCheck_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sentAs");  // empty: refused, nothing sent
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank") << "   " << "";
    QTest::newRow("at sign, no dot") << "ann@example" << "";
    QTest::newRow("dot, no at sign") << "ann.example.com" << "";
    QTest::newRow("usual address, trimmed") << "  ann@example.com \n" << "ann@example.com";
    // The check wants an at sign and a dot anywhere, in either order. It catches slips, not
    // invalid addresses, which is why even ".@" goes out.
    QTest::newRow("dot before the at sign") << "a.b@c" << "a.b@c";
    QTest::newRow("nothing around them") << ".@" << ".@";
  }

  void emailCheck() {
    QFETCH(QString, typed);
    QFETCH(QString, sentAs);
    _peer->respond([](const QByteArray&) { return std::optional(response(200, "{}")); });
    RequestAccessViewModel sheet;
    sheet.setAuth(_auth.get());
    sheet.setEmail(typed);
    sheet.send();
    if (sentAs.isEmpty()) {
      // A refused address shows its error before send() returns, so no wait is needed here; the
      // one below only proves that nothing was sent.
      QCOMPARE(sheet.sheetErrorText(), u"There seems to be a typo in the address"_qs);
      QVERIFY(!sheet.sending());
      QTest::qWait(50);
      QCOMPARE(_peer->requests().size(), 0);
      sheet.setLanguage(u"ru"_qs);
      QCOMPARE(sheet.sheetErrorText(), u"Похоже, в адресе опечатка"_qs);
      return;
    }
    // sending() must be true as soon as send() returns, before the event loop runs, or a second
    // press could slip through.
    QVERIFY(sheet.sending());
    QVERIFY(sheet.sheetErrorText().isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return sheet.sent(); }));
    QVERIFY(!sheet.sending());
    // Comparing the whole body shows that the trimmed address is sent and that no other field goes
    // with it.
    QCOMPARE(bodyOf(_peer->requests(), "POST /v1/auth/request-access"),
             QByteArray(R"({"email":")" + sentAs.toUtf8() + R"("})"));
  }

  void requestOutcomes_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("shown");
    QTest::newRow("refused: the backend's text")
        << response(429, R"({"error":"too_many","message":"Too many requests today."})")
        << "Too many requests today.";
    QTest::newRow("no connection") << QByteArray() << "No connection to the server";
  }

  void requestOutcomes() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, shown);
    // The answer is captured by value, as the peer calls the function later, from the event loop.
    _peer->respond([answer](const QByteArray&) { return std::optional(answer); });
    RequestAccessViewModel sheet;
    sheet.setAuth(_auth.get());
    sheet.setEmail(u"ann@example.com"_qs);
    sheet.send();
    QVERIFY(QTest::qWaitFor([&] { return !sheet.sending(); }, 20000));
    QVERIFY(!sheet.sent());
    QCOMPARE(sheet.sheetErrorText(), shown);
  }

  void oneRequestAtATimeAndNoneAfterTheSheetWent() {
    holdRequests();
    auto sheet = std::make_unique<RequestAccessViewModel>();
    sheet->setAuth(_auth.get());
    sheet->setEmail(u"ann@example.com"_qs);
    sheet->send();
    sheet->send();  // Enter while the button is disabled
    // Both send() calls have returned by now; the further 50 ms give a second request time to
    // arrive before the count.
    QVERIFY(QTest::qWaitFor([&] { return _peer->held() == 1; }));
    QTest::qWait(50);
    QCOMPARE(_peer->requests().size(), 1);
    sheet.reset();  // the sheet is closed while the request is on its way
    // The successful answer is in place before release() lets the held request continue, so a
    // success comes back to a sheet that no longer exists.
    _peer->respond([](const QByteArray&) { return std::optional(response(200, "{}")); });
    _peer->release();
    QTest::qWait(100);  // the late answer meets no model; nothing may crash
  }

  void pendingExplanation() {
    PendingViewModel model;
    model.setAuth(_auth.get());
    // Before sign-in there is no account address, so the sentence falls back to the words "your
    // email".
    QCOMPARE(model.explanation(),
             u"VPN access is granted by an administrator. As soon as your request is approved, an email will "
             "be sent to your email — open the app and it will work right away."_qs);
    signInPending();
    // The same model picks up the address from the controller after sign-in without another
    // setAuth().
    QCOMPARE(model.explanation(),
             u"VPN access is granted by an administrator. As soon as your request is approved, an email will "
             "be sent to ann@example.com — open the app and it will work right away."_qs);
    model.setLanguage(u"uk"_qs);
    QVERIFY2(model.explanation().contains(u"ann@example.com"), qPrintable(model.explanation()));
    QVERIFY2(model.explanation().startsWith(u"Доступ до VPN"), qPrintable(model.explanation()));
  }

  void checkStatusWithoutApprovalAsksForTheSnackBar() {
    signInPending();
    PendingViewModel model;
    model.setAuth(_auth.get());
    model.setLanguage(u"ru"_qs);
    QSignalSpy snackBars(&model, &PendingViewModel::snackBarRequested);
    model.check();
    // wait() notices only signals emitted during the wait. That is enough here, because the answer
    // has to come through the event loop and cannot arrive inside check().
    QVERIFY(snackBars.wait());
    QCOMPARE(snackBars.front().front().toString(),
             u"Пока без изменений — заявки обычно рассматривают в течение дня"_qs);
    QCOMPARE(_auth->stage(), AuthStage::pendingApproval);
  }

  void returningToTheAppChecksOnce() {
    signInPending();
    PendingViewModel model;
    model.setAuth(_auth.get());
    // Signing in may itself have asked for the account, so the test counts from this baseline
    // rather than from zero.
    const qsizetype before = _peer->count("GET /v1/auth/me");
    setApplicationState(Qt::ApplicationInactive);
    setApplicationState(Qt::ApplicationActive);
    QVERIFY(QTest::qWaitFor([&] { return _peer->count("GET /v1/auth/me") == before + 1; }));
    // The first check has to finish first. Otherwise the next signal could be ignored merely
    // because the controller is busy, and the test would not show that active after active is no
    // return.
    QVERIFY(QTest::qWaitFor([&] { return !_auth->busy(); }));
    setApplicationState(Qt::ApplicationActive);  // no change: not a return
    QTest::qWait(50);
    QCOMPARE(_peer->count("GET /v1/auth/me"), before + 1);
    QCOMPARE(_auth->stage(), AuthStage::pendingApproval);
  }

  void returningWhileACheckRunsStartsNoSecond() {
    signInPending();
    PendingViewModel model;
    model.setAuth(_auth.get());
    holdRequests();
    model.check();
    QVERIFY(QTest::qWaitFor([&] { return _peer->held() == 1; }));
    setApplicationState(Qt::ApplicationInactive);
    setApplicationState(Qt::ApplicationActive);
    QTest::qWait(50);
    // The manual check is still held, so a second one started by the return would raise this to 2.
    // cleanup() releases the held request.
    QCOMPARE(_peer->held(), 1);
  }

  void noCheckOnceTheScreenWent() {
    signInPending();
    const qsizetype before = _peer->count("GET /v1/auth/me");
    {
      PendingViewModel model;
      model.setAuth(_auth.get());
      // The model sees the application being left but is destroyed before the return. The
      // controller lives on, so the return could still cause a check if anything kept listening
      // for the model.
      setApplicationState(Qt::ApplicationInactive);
    }
    setApplicationState(Qt::ApplicationActive);
    QTest::qWait(50);
    QCOMPARE(_peer->count("GET /v1/auth/me"), before);
  }
};

// The tests emit signals on qGuiApp, so they need the GUI application that QTEST_MAIN creates; the
// guiless variant makes only a QCoreApplication.
QTEST_MAIN(AuthScreensTest)
#include "auth_screens_test.moc"
