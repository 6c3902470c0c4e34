// AuthController journeys against the lab backend: first start, offline and back, sign-in errors,
// approval, device registration and re-use, sign-out, session loss.

#include <QSignalSpy>
#include <QTest>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/app_log.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/preferences.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/tests/await.hpp"
#include "client/tests/lab_backend.hpp"
#include "client/tests/memory_secret_backend.hpp"

using namespace velmo::client;
using testing::await;

namespace {

// One start of the client: its own API client and controller over the stores that outlive runs.
struct ClientRun {
  // The controller is built over *api, so api is declared first: members are destroyed in reverse
  // order, and auth goes before the client it uses. Returning a ClientRun from start() moves only
  // the pointers, so the client's address stays valid.
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<AuthController> auth;
};

}  // namespace

// Plays whole sign-in journeys and compares three views of each: the controller's stage, the
// secrets left in the store, and what the backend reports through the lab's admin commands. Each
// start() builds a new client and controller over the same _store, so ending one ClientRun and
// calling start() again acts as a restart of the program. Admin commands and endpoint modes change
// the backend between steps, which stands for approval, deletion elsewhere or an outage. Every
// controller call is awaited before its outcome is checked.
class AuthControllerE2eTest : public testing::LabBackendTest {
  Q_OBJECT

 public:
  AuthControllerE2eTest() : LabBackendTest(QStringLiteral("person")) {}

 private:
  ClientRun start() {
    ClientRun run;
    run.api = std::make_unique<ApiClient>(
        *_store, ApiClientOptions{.bases = _lab.bases(), .extraCa = _lab.caCertificates(), .limits = {}});
    run.auth = std::make_unique<AuthController>(*run.api, *_store);
    return run;
  }

  QStringList backendDeviceIds(const QString& email) const {
    QStringList ids;
    for (const QString& line : _lab.admin({"devices", "--email", email}).split(u'\n', Qt::SkipEmptyParts)) {
      // The id is the first tab-separated column: a line "d1\tx\ty" gives "d1". Empty parts are
      // skipped above, so an account without devices gives an empty list.
      ids << line.section(u'\t', 0, 0);
    }
    return ids;
  }

  std::optional<QString> stored(const char* key) const {
    const auto it = _secrets.constFind(key);
    // Reads the backing map directly, past SecureStore. An absent key gives nullopt while a stored
    // empty string gives a value, and some tests depend on that difference.
    return it == _secrets.constEnd() ? std::nullopt : std::optional<QString>(*it);
  }

  static bool logHas(const QString& text) {
    const QStringList lines = AppLog::lines();
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
  }

  void resetHits() const {
    // The lab has three endpoints on separate ports, each with its own counters, so all three are
    // cleared.
    for (int endpoint = 0; endpoint < 3; ++endpoint) {
      _lab.admin({"hits", "--port", QString::number(_lab.port(endpoint)), "--reset"});
    }
  }

  // The requests every endpoint read since resetHits, as method, path and count.
  QStringList hits() const {
    QStringList lines;
    for (int endpoint = 0; endpoint < 3; ++endpoint) {
      // Lines of different endpoints are joined, not summed: the same request read by two
      // endpoints gives two lines with a count of 1 each.
      lines << _lab.admin({"hits", "--port", QString::number(_lab.port(endpoint))})
                   .split(u'\n', Qt::SkipEmptyParts);
    }
    return lines;
  }

  // Signs a new active account in and gives its e-mail address.
  QString signedIn(ClientRun& run) {
    const auto [email, code] = account();
    await(run.auth->submitAccessKey(code));
    // QCOMPARE leaves a function with a plain return, which doesn't fit one that returns a
    // QString, so a failed sign-in throws instead and stops the calling test.
    if (run.auth->stage() != AuthStage::loggedIn) throw std::runtime_error("sign-in failed");
    return email;
  }

 private slots:
  void firstStartMakesNoRequest() {
    // With every endpoint down, an attempted request couldn't succeed; ending logged out with an
    // empty log, not offline, shows that an empty store is enough to decide.
    _lab.setAllModes("unreachable");
    ClientRun run = start();
    QCOMPARE(run.auth->stage(), AuthStage::checking);
    await(run.auth->bootstrap());
    QCOMPARE(run.auth->stage(), AuthStage::loggedOut);
    QCOMPARE(run.auth->error(), std::nullopt);
    QVERIFY(AppLog::lines().isEmpty());
  }

  void signInRegistersThisComputer() {
    const auto [email, code] = account();
    ClientRun run = start();
    await(run.auth->bootstrap());
    std::vector<bool> busyStates;
    // Connected after bootstrap, so the first recorded state comes from submitAccessKey; it must
    // be true, meaning busy is announced before the outcome.
    connect(run.auth.get(), &AuthController::changed, this, [&] { busyStates.push_back(run.auth->busy()); });
    // The code is given as someone might paste it: "abcdefgh12345678" becomes "
    // abcd-efgh-1234-5678\n". Sign-in has to succeed despite the spaces, dashes and newline.
    await(run.auth->submitAccessKey("  " + code.left(4) + "-" + code.mid(4, 4) + "-" + code.mid(8, 4) + "-" +
                                    code.mid(12) + "\n"));
    QCOMPARE(run.auth->stage(), AuthStage::loggedIn);
    QVERIFY(!run.auth->busy());
    QCOMPARE(busyStates.front(), true);
    QCOMPARE(run.auth->account()->email, email);
    QCOMPARE(run.auth->account()->subscription.deviceCount, 1);
    QCOMPARE(backendDeviceIds(email), QStringList{*stored("solvane.device_id")});
    QCOMPARE(stored("solvane.wg_private_key")->size(), 44);
    QVERIFY(!stored("solvane.address_v4")->isEmpty());
    // Only presence is required here, so an empty v6 address passes, while the v4 address above
    // must have text.
    QVERIFY(stored("solvane.address_v6").has_value());
    QVERIFY(_lab.admin({"devices", "--email", email}).contains("\tLinux\tlinux\t"));
  }

  void offlineStartThenTheBackendComesBack() {
    QString email;
    {
      // The inner scope destroys the first client, so only the stored secrets reach the next
      // start.
      ClientRun first = start();
      email = signedIn(first);
    }
    const QString deviceId = *stored("solvane.device_id");
    _lab.setAllModes("unreachable");
    ClientRun run = start();
    await(run.auth->bootstrap());
    QCOMPARE(run.auth->stage(), AuthStage::offline);
    // The token has to survive the outage, or the retry below would have nothing to sign in with.
    QVERIFY(stored("solvane.refresh_token"));

    _lab.setAllModes("normal");
    await(run.auth->bootstrap());  // the offline screen's retry
    QCOMPARE(run.auth->stage(), AuthStage::loggedIn);
    QCOMPARE(*stored("solvane.device_id"), deviceId);
    // A single id in the list shows that neither the failed start nor the retry registered a
    // second device.
    QCOMPARE(backendDeviceIds(email), QStringList{deviceId});
  }

  void wrongCodeShowsTheBackendsMessage() {
    ClientRun run = start();
    await(run.auth->bootstrap());
    run.api->setRequestLanguage("uk");
    await(run.auth->submitAccessKey("AAAA-BBBB-CCCC-DDDD"));
    QCOMPARE(run.auth->stage(), AuthStage::loggedOut);
    QVERIFY(!run.auth->busy());
    QVERIFY(run.auth->error());
    QVERIFY(run.auth->error()->text());
    // The message holds the backend's text and no AppError, the reverse of the outage case in
    // signInWithoutServerConnection.
    QVERIFY(!run.auth->error()->error());
    QVERIFY(!run.auth->error()->text()->isEmpty());
    QVERIFY(!run.auth->error()->text()->startsWith("HTTP "));
  }

  void signInWithoutServerConnection() {
    const auto [email, code] = account();
    ClientRun run = start();
    await(run.auth->bootstrap());
    _lab.setAllModes("unreachable");
    await(run.auth->submitAccessKey(code));
    QCOMPARE(run.auth->stage(), AuthStage::loggedOut);
    QCOMPARE(run.auth->error(), UserMessage::fromError(AppError::noServerConnection));
    QVERIFY(logHas("login failed: NetworkException"));
  }

  // The account's one device is another computer's: sign-in shows the backend's reason on the sign-in
  // screen, and so does every later start (never the offline screen, whose retry can't succeed).
  void deviceLimitShowsOnTheSignInScreenAtEveryStart() {
    const auto [email, code] = account({"--device-limit", "1"});
    {
      QMap<QString, QString> otherSecrets;
      // A store over its own map shares nothing with _store, so the backend sees this client as a
      // different computer and its device takes the single place.
      SecureStore otherComputer(std::make_unique<testing::MemorySecretBackend>(otherSecrets));
      ApiClient api(otherComputer,
                    ApiClientOptions{.bases = _lab.bases(), .extraCa = _lab.caCertificates(), .limits = {}});
      AuthController auth(api, otherComputer);
      await(auth.submitAccessKey(code));
      QCOMPARE(auth.stage(), AuthStage::loggedIn);
    }
    std::optional<UserMessage> limitMessage;
    {
      ClientRun run = start();
      await(run.auth->bootstrap());
      await(run.auth->submitAccessKey(code));
      QCOMPARE(run.auth->stage(), AuthStage::loggedOut);
      limitMessage = run.auth->error();
      QVERIFY(limitMessage && limitMessage->text());
    }
    // The sign-in itself was accepted and only the device was refused, so the token stays; the
    // next start gets as far as the same refusal and shows the same message.
    QVERIFY(stored("solvane.refresh_token"));
    ClientRun next = start();
    await(next.auth->bootstrap());
    QCOMPARE(next.auth->stage(), AuthStage::loggedOut);
    QCOMPARE(next.auth->error(), limitMessage);
    QVERIFY(!next.auth->busy());

    // Once the other computer's device is gone, signing in again gets this one registered.
    const QStringList devices = backendDeviceIds(email);
    // The one device listed is the other computer's, as this one was never registered. Deleting it
    // brings the count from 1 to 0, under the limit of 1.
    QCOMPARE(devices.size(), 1);
    _lab.admin({"delete-device", "--id", devices.constFirst()});
    await(next.auth->submitAccessKey(code));
    QCOMPARE(next.auth->stage(), AuthStage::loggedIn);
  }

  void pendingThenApproved() {
    const auto [email, code] = account({"--pending"});
    ClientRun run = start();
    await(run.auth->bootstrap());
    await(run.auth->submitAccessKey(code));
    QCOMPARE(run.auth->stage(), AuthStage::pendingApproval);
    QVERIFY(run.auth->account()->isPending());
    // No device is registered while the account waits; that happens in the checkApproval call that
    // finds it approved.
    QVERIFY(!stored("solvane.device_id"));

    QVERIFY(!await(run.auth->checkApproval()));
    QCOMPARE(run.auth->stage(), AuthStage::pendingApproval);
    QVERIFY(!run.auth->busy());

    _lab.admin({"approve", "--email", email});
    QVERIFY(await(run.auth->checkApproval()));
    QCOMPARE(run.auth->stage(), AuthStage::loggedIn);
    QCOMPARE(backendDeviceIds(email), QStringList{*stored("solvane.device_id")});
  }

  void approvalCheckMeetingUnauthorizedSignsOut() {
    const auto [email, code] = account({"--pending"});
    ClientRun run = start();
    await(run.auth->bootstrap());
    await(run.auth->submitAccessKey(code));
    _lab.admin({"end-sessions", "--email", email});
    // False also means "still pending", so the stage is what tells a lost session from an
    // unapproved account.
    QVERIFY(!await(run.auth->checkApproval()));
    QCOMPARE(run.auth->stage(), AuthStage::loggedOut);
    QVERIFY(!run.auth->busy());
  }

  void deviceDeletedElsewhereLeadsToANewRegistration() {
    QString email;
    {
      ClientRun first = start();
      email = signedIn(first);
    }
    // Id and key are copied now because the new registration overwrites both in the store.
    const QString oldId = *stored("solvane.device_id");
    const QString oldKey = *stored("solvane.wg_private_key");
    _lab.admin({"delete-device", "--id", oldId});

    ClientRun run = start();
    await(run.auth->bootstrap());
    QCOMPARE(run.auth->stage(), AuthStage::loggedIn);
    const QString newId = *stored("solvane.device_id");
    QVERIFY(newId != oldId);
    QVERIFY(*stored("solvane.wg_private_key") != oldKey);
    QCOMPARE(backendDeviceIds(email), QStringList{newId});
  }

  // A device id without its private key is no use for a tunnel: the computer registers anew.
  void storedDeviceWithoutItsKeyIsRegisteredAgain() {
    QString email;
    {
      ClientRun first = start();
      email = signedIn(first);
    }
    const QString oldId = *stored("solvane.device_id");
    // Removed from the map itself, leaving the device id in place without its key.
    _secrets.remove("solvane.wg_private_key");
    ClientRun run = start();
    await(run.auth->bootstrap());
    QCOMPARE(run.auth->stage(), AuthStage::loggedIn);
    QVERIFY(*stored("solvane.device_id") != oldId);
    QCOMPARE(stored("solvane.wg_private_key")->size(), 44);
    // The old entry isn't deleted at the backend, so the account now has 1 + 1 = 2 devices.
    QCOMPARE(backendDeviceIds(email).size(), 2);
  }

  void signingInAgainAfterSessionLossReusesTheDevice() {
    const auto [email, code] = account();
    {
      ClientRun first = start();
      await(first.auth->submitAccessKey(code));
      QCOMPARE(first.auth->stage(), AuthStage::loggedIn);
    }
    const QString deviceId = *stored("solvane.device_id");
    _lab.admin({"end-sessions", "--email", email});

    ClientRun run = start();
    await(run.auth->bootstrap());
    QCOMPARE(run.auth->stage(), AuthStage::loggedOut);
    QCOMPARE(run.auth->error(), std::nullopt);  // during start-up a refused token is no news
    // Losing the session drops the token but keeps the device id, which lets the sign-in below
    // take up the same device.
    QVERIFY(!stored("solvane.refresh_token"));

    await(run.auth->submitAccessKey(code));
    QCOMPARE(run.auth->stage(), AuthStage::loggedIn);
    QCOMPARE(*stored("solvane.device_id"), deviceId);
    QCOMPARE(backendDeviceIds(email), QStringList{deviceId});
  }

  void refusedRefreshWhileSignedInEndsTheSession() {
    ClientRun run = start();
    const QString email = signedIn(run);
    _lab.admin({"end-sessions", "--email", email});
    await(run.auth->refreshAccount());
    QCOMPARE(run.auth->stage(), AuthStage::loggedOut);
    // Unlike a refusal during start-up, which leaves no error, losing a session in use is reported
    // to the person.
    QCOMPARE(run.auth->error(), UserMessage::fromError(AppError::sessionEnded));
    QCOMPARE(run.auth->account(), std::nullopt);
  }

  void signOutFromPendingDeletesNoDevice() {
    const auto [email, code] = account({"--pending"});
    ClientRun run = start();
    await(run.auth->submitAccessKey(code));
    // A pending account has no device of its own, so an id is planted: a sign-out that deleted
    // whatever id is stored would show up as a DELETE.
    await(_store->setDeviceId("kept-from-an-earlier-account"));
    // Cleared after the sign-in, so that only the requests made by logout are counted.
    resetHits();
    await(run.auth->logout());
    QCOMPARE(run.auth->stage(), AuthStage::loggedOut);
    QVERIFY(_secrets.isEmpty());
    QCOMPARE(hits(), QStringList{"POST\t/v1/auth/logout\t1"});  // and no DELETE of a device
  }

  void signOutWhenSignedInDeletesThisDevice() {
    ClientRun run = start();
    const QString email = signedIn(run);
    QCOMPARE(backendDeviceIds(email).size(), 1);
    await(run.auth->logout());
    QCOMPARE(run.auth->stage(), AuthStage::loggedOut);
    QCOMPARE(run.auth->account(), std::nullopt);
    // Here the account was active, so signing out removes the device at the backend as well as the
    // local secrets.
    QVERIFY(backendDeviceIds(email).isEmpty());
    QVERIFY(_secrets.isEmpty());
  }

  void deletingTheAccount() {
    ClientRun run = start();
    const QString email = signedIn(run);
    await(run.auth->deleteAccount());
    QCOMPARE(run.auth->stage(), AuthStage::loggedOut);
    QVERIFY(_secrets.isEmpty());
    QVERIFY(!_lab.admin({"accounts"}).contains(email));
  }
};

// No window is needed: the core application's event loop is enough to run the awaited coroutines.
QTEST_GUILESS_MAIN(AuthControllerE2eTest)
#include "auth_controller_e2e_test.moc"
