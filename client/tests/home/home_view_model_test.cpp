// The home screen's view models over real controllers, a scripted backend and a scripted engine: the
// node load after the first frame and the launch action after it, the load-failure banner, the account
// refresh every 300 seconds, resumes, the connect button's toggle, the stages as the screen shows them,
// the usage card following the account, and the connection check's life while connected.

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include "client/lib/features/home/connection_check_model.hpp"
#include "client/lib/features/home/home_view_model.hpp"
#include "client/tests/await.hpp"
#include "client/tests/home/home_fixture.hpp"

using namespace velmo::client;
using testing::HomeFixture;
using testing::UsageAnswer;

namespace {

// The LL makes the arithmetic 64-bit: 8 * gib would not fit in 32 bits.
constexpr qint64 gib = 1024LL * 1024 * 1024;

// Keeps the order of the banners and drops their roles, so comparing with a one-element list also
// proves that there is no second banner.
QStringList bannerTexts(const HomeViewModel& home) {
  QStringList texts;
  for (const QVariant& banner : home.banners()) texts << banner.toMap().value(u"text"_qs).toString();
  return texts;
}

}  // namespace

// Each test makes its own world with build(). Expected changes are awaited with the QTRY_ macros,
// which run the event loop; for something that must not happen, a short qWait gives it time to
// show up before a plain check.
class HomeViewModelTest : public QObject {
  Q_OBJECT

  std::unique_ptr<HomeFixture> _world;
  // Declared after _world, so it is also destroyed first by default: it points at controllers that
  // the world owns.
  std::unique_ptr<HomeViewModel> _home;

  // The view model gets the same clock as the connection controller, so one advance() moves both.
  // start() is left to the tests about loading; the others load the nodes through the world.
  void build(std::optional<UsageAnswer> usage = std::nullopt) {
    _world = std::make_unique<HomeFixture>(usage);
    _home = std::make_unique<HomeViewModel>();
    _home->setClock(_world->sharedClock());
    _home->setConnection(&_world->connection());
    _home->setAuth(&_world->auth());
  }
  // Includes any reads made during the sign-in, so tests compare against a count taken after
  // build().
  qsizetype accountReads() const { return _world->backend().count("GET /v1/auth/me"); }

 private slots:
  void cleanup() {
    // Qt Test runs this after every test function and every data row. The screen goes first, while
    // the controllers it points at still exist.
    _home.reset();
    _world.reset();
  }

  // The launch action waits for the node list, so that a "connect" finds a node to connect to.
  void launchActionFollowsTheNodeLoad() {
    build();
    _world->holdNodes = true;
    _world->engine().setLaunchAction(u"connect"_qs);
    _home->start();
    // The request has reached the backend and is held, so the zero below is measured during the
    // load and not before it.
    QTRY_COMPARE(_world->backend().held(), 1);
    QVERIFY(_home->refreshing());
    QCOMPARE(_world->engine().launchActionsTaken(), 0);
    _world->holdNodes = false;
    _world->backend().release();
    QTRY_COMPARE(_world->engine().launchActionsTaken(), 1);
    QTRY_COMPARE(_world->engine().startedSteps().size(), 1);
    QTRY_COMPARE(_home->stage(), ConnectionStage::Connected);
    QVERIFY(!_home->refreshing());
  }

  // The 503 stays in force until the test changes it, so it is the refresh() that ends the failure
  // and removes the banner.
  void failedLoadShowsItsBannerUntilALoadSucceeds() {
    build();
    _world->nodesStatus = 503;
    _home->start();
    QTRY_VERIFY(_home->loadFailed());
    QCOMPARE(bannerTexts(*_home), QStringList{u"Couldn't load locations"_qs});
    QCOMPARE(_home->banners().front().toMap().value(u"role"_qs), QVariant(u"danger"_qs));
    _world->nodesStatus = 200;
    _home->refresh();
    QTRY_VERIFY(!_home->loadFailed());
    QVERIFY(bannerTexts(*_home).isEmpty());
    // Nodes are loaded but none was selected, which the screen shows as the automatic location.
    QCOMPARE(_home->locationTitle(), u"Automatic"_qs);
  }

  // Every load also refreshes the account; the timer does so every 300 s, not a moment earlier.
  void accountIsRefreshedEvery300Seconds() {
    build();
    const qsizetype signIn = accountReads();
    _home->start();
    QTRY_COMPARE(accountReads(), signIn + 1);
    // One millisecond short of the period. The 50 ms of real time let a request sent too early
    // reach the backend; the next advance(1) completes the 300,000 ms.
    _world->clock().advance(299'999);
    QTest::qWait(50);
    QCOMPARE(accountReads(), signIn + 1);
    _world->clock().advance(1);
    QTRY_COMPARE(accountReads(), signIn + 2);
    // A second full period shows that the timer repeats.
    _world->clock().advance(300'000);
    QTRY_COMPARE(accountReads(), signIn + 3);
    _home.reset();  // the screen goes: its timer with it
    _world->clock().advance(300'000);
    QTest::qWait(50);
    QCOMPARE(accountReads(), signIn + 3);
  }

  // The application signals are emitted by hand, as a test cannot rely on a real window changing
  // its state. start() takes the action once and the resume takes it again; after the view model
  // is destroyed the same signal must do nothing.
  void resumeTakesTheLaunchActionWhileTheScreenIsShown() {
    build();
    _home->start();
    QTRY_COMPARE(_world->engine().launchActionsTaken(), 1);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QTRY_COMPARE(_world->engine().launchActionsTaken(), 2);
    _home.reset();
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QTest::qWait(20);
    QCOMPARE(_world->engine().launchActionsTaken(), 2);
  }

  // The window comes forward just after the first frame, while the first node list is on its way: the
  // launch action waits for the end of that load, so that a "connect" finds a node to connect to.
  void resumeDuringTheFirstLoadWaitsForIt() {
    build();
    _world->holdNodes = true;
    _world->engine().setLaunchAction(u"connect"_qs);
    _home->start();
    QTRY_COMPARE(_world->backend().held(), 1);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // The resume has been delivered while the list is still held, so an action taken too early
    // would show up within this wait.
    QTest::qWait(50);
    QCOMPARE(_world->engine().launchActionsTaken(), 0);
    _world->holdNodes = false;
    _world->backend().release();
    // One is expected here, although both the start and the resume lead to the action.
    QTRY_COMPARE(_world->engine().launchActionsTaken(), 1);
    QTRY_COMPARE(_home->stage(), ConnectionStage::Connected);
  }

  // The button disconnects in every busy stage (and when connected), and connects otherwise.
  void toggleByStage_data() {
    // The stage travels as an int and is cast back in toggleByStage. switchingToFallback has its
    // own test, tapInSwitchingTransportDisconnects.
    QTest::addColumn<int>("stage");
    QTest::addColumn<bool>("connects");
    QTest::newRow("connecting") << int(VpnStage::connecting) << false;
    QTest::newRow("disconnecting") << int(VpnStage::disconnecting) << false;
    QTest::newRow("connected") << int(VpnStage::connected) << false;
    QTest::newRow("error") << int(VpnStage::error) << true;
    QTest::newRow("disconnected") << int(VpnStage::disconnected) << true;
  }

  void toggleByStage() {
    QFETCH(int, stage);
    QFETCH(bool, connects);
    build();
    _world->loadNodes();
    const auto vpnStage = static_cast<VpnStage>(stage);
    // A new world is already disconnected and needs no status published. Only the error stage
    // carries an error code.
    if (vpnStage != VpnStage::disconnected)
      _world->publish(vpnStage, u"fi-1"_qs,
                      vpnStage == VpnStage::error ? std::optional(u"tunnel_failed"_qs) : std::nullopt);
    _home->toggle();
    if (connects) {
      QTRY_COMPARE(_world->engine().startedSteps().size(), 1);
      QCOMPARE(_world->engine().stopsRequested(), 0);
    } else {
      QTRY_COMPARE(_world->engine().stopsRequested(), 1);
      // Time for a wrongly started connection to appear before the list of starts is checked to be
      // empty.
      QTest::qWait(20);
      QVERIFY(_world->engine().startedSteps().isEmpty());
    }
  }

  // The engine's second start is still open at the tap, so this covers giving up in the middle of
  // an attempt: one stop is requested and the controller ends disconnected.
  void tapInSwitchingTransportDisconnects() {
    build();
    _world->loadNodes();
    _world->showSwitchingTransport();
    _home->toggle();
    QTRY_COMPARE(_world->connection().status().stage, VpnStage::disconnected);
    QCOMPARE(_world->engine().stopsRequested(), 1);
  }

  // showSwitchingTransport() selects fi-1, so the title names that node instead of the automatic
  // location.
  void switchingTransportAsShown() {
    build();
    _world->loadNodes();
    _world->showSwitchingTransport();
    QCOMPARE(_home->stage(), ConnectionStage::SwitchingToFallback);
    QCOMPARE(_home->statusText(), u"Connecting another way…"_qs);
    QCOMPARE(_home->statusRole(), u"warning"_qs);
    QCOMPARE(
        bannerTexts(*_home),
        QStringList{u"The network is blocking the connection — trying another way, this takes a couple of "
                    "seconds"_qs});
    QCOMPARE(_home->locationTitle(), u"Finland, Helsinki"_qs);
    QCOMPARE(_home->locationFlag(), u"🇫🇮"_qs);
  }

  // fi-1 is only reported by the engine and never selected, so the location stays automatic and
  // the subtitle names the node. The units step by 1024 with one decimal: 1536 / 1024 is 1.5 KB
  // received, and 2 * 1024 * 1024 bytes are 2.0 MB sent.
  void connectedAutomaticWithCounters() {
    build();
    _world->loadNodes();
    QVERIFY(!_home->hasStats());
    _world->showConnected(u"fi-1"_qs, VpnStats{1536, 2 * 1024 * 1024});
    QVERIFY(_home->connected());
    QVERIFY(_home->locationAutomatic());
    QCOMPARE(_home->locationSubtitle(), u"Now: Finland, Helsinki"_qs);
    QVERIFY(_home->hasStats());
    QCOMPARE(_home->receivedText(), u"1.5 KB"_qs);
    QCOMPARE(_home->sentText(), u"2.0 MB"_qs);
    _world->publish(VpnStage::disconnected);
    QVERIFY(!_home->hasStats());
    QCOMPARE(_home->locationSubtitle(), QString());
  }

  // The status line stays general, while the banner gives the text for the particular error code.
  void errorMessageIsABanner() {
    build();
    _world->loadNodes();
    _world->publish(VpnStage::error, std::nullopt, u"server_unreachable"_qs);
    QCOMPARE(_home->statusText(), u"Connection error"_qs);
    QCOMPARE(bannerTexts(*_home), QStringList{u"The server is unreachable"_qs});
  }

  // The usage card follows the account: a refresh that finds the speed reduced turns it red.
  void usageFollowsTheAccount() {
    // 8 of 10 is 80 %, which already gives the warning role. No nodes are loaded, as the card
    // needs only the account.
    build(UsageAnswer{.usedBytes = 8 * gib, .limitBytes = 10 * gib});
    QVERIFY(_home->hasUsage());
    QCOMPARE(_home->usageRole(), u"warning"_qs);
    QCOMPARE(_home->usageAmount(), u"8.00 GB of 10.00 GB"_qs);
    // Created after build(), so it counts only what the refresh below causes.
    QSignalSpy changed(_home.get(), &HomeViewModel::changed);
    // This changes the backend's answer alone; refreshAccount() brings it in. throttleKbit is not
    // sent, so the 1 Mbit/s in the note does not come from the answer.
    _world->setUsage(UsageAnswer{.usedBytes = 10 * gib, .limitBytes = 10 * gib, .throttled = true});
    testing::await(_world->auth().refreshAccount());
    QVERIFY(!changed.isEmpty());
    QCOMPARE(_home->usageRole(), u"danger"_qs);
    QCOMPARE(_home->usageNote(), u"Limit reached: speed reduced to 1 Mbit/s"_qs);
    QCOMPARE(_home->usageFraction(), 1.0);
  }

  void languageChangeRetellsEverything() {
    build();
    _world->loadNodes();
    QSignalSpy changed(_home.get(), &HomeViewModel::changed);
    _home->setLanguage(u"ru"_qs);
    // One signal must cover all the texts, not one for each property.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(_home->statusText(), u"Не подключено"_qs);
    QCOMPARE(_home->locationTitle(), u"Автоматически"_qs);
    // A region is cut off, uk-UA to uk, and a language without texts, here de, falls back to en.
    _home->setLanguage(u"uk-UA"_qs);
    QCOMPARE(_home->language(), u"uk"_qs);
    _home->setLanguage(u"de"_qs);
    QCOMPARE(_home->language(), u"en"_qs);
  }

  void checkWhileConnected() {
    build();
    _world->loadNodes();
    _world->showConnected(u"fi-1"_qs);
    // A local, so it is gone before cleanup() destroys the controller it points at.
    ConnectionCheckModel check;
    check.setConnection(&_world->connection());
    QVERIFY(!check.hasResult());
    QCOMPARE(check.buttonText(), u"Check connection"_qs);
    _world->holdSeen = true;
    check.check();
    // Checked without waiting: check() must set this before it returns, which is also what lets it
    // ignore the second tap below.
    QVERIFY(check.checking());
    QCOMPARE(check.checkingText(), u"Checking…"_qs);
    QTRY_COMPARE(_world->backend().held(), 1);
    check.check();  // a second tap while one runs asks nothing more
    _world->holdSeen = false;
    _world->backend().release();
    QTRY_VERIFY(check.hasResult());
    QCOMPARE(_world->backend().count("GET /v1/ip"), 1);
    QVERIFY(check.ok());
    // Only the beginning is compared, because the measured response time differs from run to run.
    QVERIFY2(check.resultTitle().startsWith(u"The VPN is working · response "_qs),
             qPrintable(check.resultTitle()));
    QCOMPARE(check.resultDetail(), u"Sites see: 🇫🇮 Finland, Helsinki · 203.0.113.9"_qs);

    _world->seen = R"({"ip":"198.51.100.77"})";  // a public address and no node: not through the tunnel
    check.check();
    // Relies on a new check clearing the old result: a leftover one would satisfy this at once,
    // with ok() still true.
    QTRY_VERIFY(check.hasResult());
    QVERIFY(!check.ok());
    QCOMPARE(check.resultDetail(), QString());
  }

  // Disconnecting removes the result; after reconnecting the button shows again.
  void resultEndsWithTheConnection() {
    build();
    _world->loadNodes();
    _world->showConnected(u"fi-1"_qs);
    ConnectionCheckModel check;
    check.setConnection(&_world->connection());
    check.check();
    QTRY_VERIFY(check.hasResult());
    _world->publish(VpnStage::disconnected);
    QVERIFY(!check.hasResult());
    // The same node as before, so a result remembered by node would be caught here as well.
    _world->showConnected(u"fi-1"_qs);
    QVERIFY(!check.hasResult());
    QVERIFY(!check.checking());
  }

  // A check that answers after the connection went changes nothing; one whose control went neither.
  void lateResultsAreDropped() {
    build();
    _world->loadNodes();
    _world->showConnected(u"fi-1"_qs);
    ConnectionCheckModel check;
    check.setConnection(&_world->connection());
    _world->holdSeen = true;
    check.check();
    QTRY_COMPARE(_world->backend().held(), 1);
    _world->publish(VpnStage::disconnected);
    QVERIFY(!check.checking());
    // The connection is up again before the held answer is released. Looking at the stage alone
    // would therefore accept the late answer; it has to be tied to the connection it was asked on.
    _world->showConnected(u"fi-1"_qs);
    _world->holdSeen = false;
    _world->backend().release();
    QTest::qWait(100);
    QVERIFY(!check.hasResult());

    // On the heap, so that it can be destroyed while its request is held. There is no value left
    // to compare: the last wait lets the answer be handled, and the test passes if nothing touches
    // the destroyed model.
    auto gone = std::make_unique<ConnectionCheckModel>();
    gone->setConnection(&_world->connection());
    _world->holdSeen = true;
    gone->check();
    QTRY_COMPARE(_world->backend().held(), 1);
    gone.reset();
    _world->holdSeen = false;
    _world->backend().release();
    // One request from each of the two models.
    QTRY_COMPARE(_world->backend().count("GET /v1/ip"), 2);
    QTest::qWait(50);
  }

  // While the tunnel is only connecting, check() must end by itself without a result; the zero
  // count shows that it gives up before asking the backend.
  void checkWhenNotConnectedShowsTheButtonAgain() {
    build();
    _world->loadNodes();
    _world->publish(VpnStage::connecting, u"fi-1"_qs);
    ConnectionCheckModel check;
    check.setConnection(&_world->connection());
    check.check();
    QTRY_VERIFY(!check.checking());
    QVERIFY(!check.hasResult());
    QCOMPARE(_world->backend().count("GET /v1/ip"), 0);
  }
};

// Creates the application object that qGuiApp refers to. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(HomeViewModelTest)
#include "home_view_model_test.moc"
