// The settings screen's model against the lab backend: the account card, the language choice and what
// the server is told, the order of sign-out and of account deletion and how each failure shows, and
// the invitation.

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "client/build_config.hpp"
#include "client/lib/core/settings.hpp"
#include "client/lib/features/settings/settings_model.hpp"
#include "client/tests/await.hpp"
#include "client/tests/lab_backend.hpp"
#include "client/tests/lab_client.hpp"

using namespace velmo::client;
using testing::await;
using testing::LabClient;

// Each test drives a SettingsModel built on a LabClient that talks to the lab backend's three
// endpoints. The order of steps is read from the client's events list, where engine calls and the
// signals connected in signIn() land together. Tests that need an account call signIn() first and
// only then make the network or the engine fail, so that the failure hits the step under test.
class SettingsModelE2eTest : public testing::LabBackendTest {
  Q_OBJECT

 public:
  SettingsModelE2eTest() : LabBackendTest(QStringLiteral("settings")) {}

 private:
  std::unique_ptr<LabClient> _client;
  // Built from the services of _client, so it is declared after it and reset before it.
  std::unique_ptr<SettingsModel> _model;
  // Filled by signIn(); accountLine() and the device query look the account up by it.
  QString _email;

  void makeModel() {
    _model = std::make_unique<SettingsModel>(
        SettingsModel::Services{*_client->api, *_client->auth, *_client->connection, *_client->settings});
  }

  void signIn() {
    const auto [email, code] = account();
    _email = email;
    await(_client->auth->submitAccessKey(code));
    QCOMPARE(_client->auth->stage(), AuthStage::loggedIn);
    // Sign-out and deletion write their steps beside the engine's calls.
    connect(_client->auth.get(), &AuthController::changed, this, [this] {
      if (_client->auth->stage() == AuthStage::loggedOut) _client->events << QStringLiteral("loggedOut");
    });
    connect(_model.get(), &SettingsModel::returnToRoot, this,
            [this] { _client->events << QStringLiteral("returnToRoot"); });
  }

  // Finds the account's row in the tab-separated admin listing. The tab after the address keeps a
  // longer address with the same beginning from matching. An empty result means that the account
  // no longer exists, which the deletion test relies on.
  QString accountLine() const {
    for (const QString& line : _lab.admin({"accounts"}).split(u'\n'))
      if (line.startsWith(_email + u'\t')) return line;
    return {};
  }

  // Adds up the last column over the three endpoints, since the request may have gone to any of
  // them. A row "PATCH, tab, /v1/auth/me, tab, 2" adds 2; the closing tab in the comparison keeps
  // longer paths out.
  int hitsOf(const QString& request) const {
    int total = 0;
    for (int endpoint = 0; endpoint < 3; ++endpoint)
      for (const QString& line :
           _lab.admin({"hits", "--port", QString::number(_lab.port(endpoint))}).split(u'\n'))
        if (line.startsWith(request + u'\t')) total += line.section(u'\t', -1).toInt();
    return total;
  }

  void resetHits() const {
    for (int endpoint = 0; endpoint < 3; ++endpoint)
      _lab.admin({"hits", "--port", QString::number(_lab.port(endpoint)), "--reset"});
  }

  // All three endpoints get the same scripted answer, so the result does not depend on which one
  // the client picks.
  void answerEverywhere(const QStringList& arguments) const {
    for (int endpoint = 0; endpoint < 3; ++endpoint)
      _lab.admin(QStringList{"answer", "--port", QString::number(_lab.port(endpoint))} + arguments);
  }

 private slots:
  void init() {
    // The previous model and client go first, then the base class prepares the lab and the store
    // that the new client is built on.
    _model.reset();
    _client.reset();
    LabBackendTest::init();
    _client = std::make_unique<LabClient>(_lab, *_store);
    makeModel();
  }

  void cleanup() {
    _model.reset();
    _client.reset();
  }

  void withoutAccountTheCardShowsADash() {
    QVERIFY(!_model->hasAccount());
    // The missing address is shown as a dash, while the connection detail is simply empty.
    QCOMPARE(_model->email(), u"—"_qs);
    QCOMPARE(_model->nowDetail(), QString());
  }

  void signedInTheCardShowsTheAccount() {
    signIn();
    QVERIFY(_model->hasAccount());
    QCOMPARE(_model->email(), _email);
    // The client that has just signed in is the one device counted.
    QCOMPARE(_model->deviceCount(), 1);
    QCOMPARE(_model->deviceLimit(), 3);
  }

  void signOutStopsForgetsThenSignsOutAndGoesBackOnce() {
    signIn();
    await(_model->signOutTask());
    // Both engine steps come before the sign-out here; deletion puts "forgetSaved" after
    // "loggedOut" instead. Comparing the whole list also proves that each step ran once.
    QCOMPARE(_client->events, (QStringList{"stop", "forgetSaved", "loggedOut", "returnToRoot"}));
    QCOMPARE(_client->auth->stage(), AuthStage::loggedOut);
    QVERIFY(_secrets.isEmpty());
    // An empty device list shows that the server dropped the device too, not just the local
    // secrets.
    QCOMPARE(_lab.admin({"devices", "--email", _email}), QString());
    QVERIFY(!_model->busy());
  }

  void signOutWithoutTheBackendStillSignsOut() {
    signIn();
    // Switched after signIn(), which needs the backend. The local steps must then run to the end
    // without it.
    _lab.setAllModes("unreachable");
    await(_model->signOutTask());
    QCOMPARE(_client->events, (QStringList{"stop", "forgetSaved", "loggedOut", "returnToRoot"}));
    QVERIFY(_secrets.isEmpty());
  }

  void signOutWhenTheServiceFailsStillSignsOut() {
    signIn();
    // The engine still records commands that it fails, so "stop" and "forgetSaved" stay in the
    // expected list.
    _client->engine->failCommands = true;
    await(_model->signOutTask());
    QCOMPARE(_client->events, (QStringList{"stop", "forgetSaved", "loggedOut", "returnToRoot"}));
    QVERIFY(_secrets.isEmpty());
    QVERIFY(!_model->busy());
  }

  void deletionRunsInItsOrder() {
    signIn();
    await(_model->deleteAccountTask());
    // The saved data is forgotten only after the account is gone, so a refused deletion leaves it
    // in place.
    QCOMPARE(_client->events, (QStringList{"stop", "loggedOut", "forgetSaved", "returnToRoot"}));
    QCOMPARE(accountLine(), QString());
    QVERIFY(_secrets.isEmpty());
  }

  void deletionFailureShowsWhyAndStops_data() {
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("snack");
    // A refusal shows the server's own message; without a connection there is none, so the
    // client's text appears.
    QTest::newRow("refused") << true << u"Not now."_qs;
    QTest::newRow("no connection")
        << false << u"Could not delete the account. Check your internet connection and try again."_qs;
  }

  void deletionFailureShowsWhyAndStops() {
    QFETCH(bool, reachable);
    QFETCH(QString, snack);
    signIn();
    if (reachable)
      answerEverywhere({"--path", "/v1/auth/account", "--status", "409", "--body",
                        R"({"error":"busy","message":"Not now."})"});
    else
      _lab.setAllModes("unreachable");
    QSignalSpy snacks(_model.get(), &SettingsModel::snack);
    await(_model->deleteAccountTask());
    QCOMPARE(snacks.size(), 1);
    QCOMPARE(snacks.first().first().toString(), snack);
    // Stopped after the refused step: nothing forgotten, still signed in, the page stays.
    QCOMPARE(_client->events, QStringList{"stop"});
    QCOMPARE(_client->auth->stage(), AuthStage::loggedIn);
    // The secrets have to stay, because the user is still signed in and may try again.
    QVERIFY(!_secrets.isEmpty());
    QVERIFY(!_model->busy());
  }

  void languageChoice_data() {
    QTest::addColumn<std::optional<QString>>("saved");
    // An invalid QVariant means that the dialog was dismissed, and one holding an empty string
    // means the system default. A saved std::nullopt also stands for the system default.
    QTest::addColumn<QVariant>("choice");
    QTest::addColumn<std::optional<QString>>("savedAfter");
    QTest::addColumn<QString>("serverLocale");  // empty: the server is not asked
    const std::optional<QString> none;
    QTest::newRow("dismissed") << std::optional<QString>(u"ru"_qs) << QVariant()
                               << std::optional<QString>(u"ru"_qs) << QString();
    QTest::newRow("same language") << std::optional<QString>(u"ru"_qs) << QVariant(u"ru"_qs)
                                   << std::optional<QString>(u"ru"_qs) << QString();
    QTest::newRow("system default again") << none << QVariant(QString()) << none << QString();
    QTest::newRow("another language") << std::optional<QString>(u"ru"_qs) << QVariant(u"uk"_qs)
                                      << std::optional<QString>(u"uk"_qs) << u"uk"_qs;
    // A German system: the server hears English.
    QTest::newRow("system default") << std::optional<QString>(u"uk"_qs) << QVariant(QString()) << none
                                    << u"en"_qs;
  }

  void languageChoice() {
    QFETCH(std::optional<QString>, saved);
    QFETCH(QVariant, choice);
    QFETCH(std::optional<QString>, savedAfter);
    QFETCH(QString, serverLocale);
    signIn();
    // The server starts at "ru", so both "uk" and "en" show up as a change in the account's row.
    await(_client->api->updateLocale(u"ru"_qs));
    _client->settings->setLanguage(saved);
    // Fixed locales make the result independent of the machine. With "uk" saved and an empty
    // choice, the saved language becomes none and de-DE is reported as "en".
    _model->setSystemLocales([] { return QList<QLocale>{QLocale(u"de-DE"_qs)}; });
    // Cleared after the set-up requests, so that only what chooseLanguage() causes is counted.
    resetHits();
    _model->chooseLanguage(choice);
    // The setting is saved before chooseLanguage() returns, although the request to the server is
    // still running.
    QCOMPARE(_client->settings->language(), savedAfter);
    if (serverLocale.isEmpty()) {
      // The detached request would have been sent at once; the next request on the same API client
      // goes after it, so one round trip later it would have been counted.
      await(_client->api->me());
      QCOMPARE(hitsOf(u"PATCH\t/v1/auth/me"_qs), 0);
    } else {
      // Field 5 counts from zero, so it is the sixth column. The request is detached, hence the
      // polling.
      QTRY_COMPARE(accountLine().section(u'\t', 5, 5), serverLocale);
    }
  }

  void languageNameFollowsTheSavedLanguage() {
    const std::pair<std::optional<QString>, QString> rows[] = {{std::nullopt, u"System default"_qs},
                                                               {u"en"_qs, u"English"_qs},
                                                               {u"ru"_qs, u"Русский"_qs},
                                                               {u"uk"_qs, u"Українська"_qs}};
    for (const auto& [saved, name] : rows) {
      _client->settings->setLanguage(saved);
      QCOMPARE(_model->languageName(), name);
      // The model gives QML an empty string where the settings hold std::nullopt.
      QCOMPARE(_model->savedLanguage(), saved.value_or(QString()));
    }
  }

  void modeChoiceSavesOnlyAKnownNewMode() {
    QSignalSpy changes(_client->connection.get(), &ConnectionController::changed);
    _model->chooseMode(u"xrayOnly"_qs);
    QCOMPARE(_client->settings->transportMode(), TransportMode::xrayOnly);
    QCOMPARE(_model->transportMode(), u"xrayOnly"_qs);
    _model->chooseMode(u"xrayOnly"_qs);
    _model->chooseMode(u"bogus"_qs);
    QCOMPARE(_client->settings->transportMode(), TransportMode::xrayOnly);
    // Three calls give one signal: repeating the current mode and passing an unknown name both
    // change nothing.
    QCOMPARE(changes.size(), 1);
  }

  void invitationCarriesTheLanguage() {
    // The language goes into the link only; the text stays English even for "uk".
    QCOMPARE(SettingsModel::inviteText(u"uk"_qs),
             u"I use velmo VPN — a simple, fast VPN. Download it and get access: "_qs +
                 QString::fromUtf8(build::siteUrl) + u"/?lang=uk"_qs);
    QString shared;
    _model->setLanguage(u"ru"_qs);
    // Stands in for the platform's sharing and keeps the text. What it returns is what the model
    // then shows as a snack.
    _model->setShare([&](const QString& text, QWindow*, QRectF) -> std::optional<QString> {
      shared = text;
      return u"copied"_qs;
    });
    QSignalSpy snacks(_model.get(), &SettingsModel::snack);
    _model->invite(nullptr, {});
    QVERIFY(shared.endsWith(u"/?lang=ru"));
    QCOMPARE(snacks.size(), 1);
    QCOMPARE(snacks.first().first().toString(), u"copied"_qs);
  }

  void methodNames() {
    QCOMPARE(SettingsModel::methodName(TunnelKind::amneziawg), u"AmneziaWG"_qs);
    QCOMPARE(SettingsModel::methodName(TunnelKind::wireguard), u"WireGuard"_qs);
    QCOMPARE(SettingsModel::methodName(TunnelKind::xrayTcp), u"bypass channel (Reality)"_qs);
    QCOMPARE(SettingsModel::methodName(TunnelKind::xrayXhttp), u"bypass channel (XHTTP)"_qs);
  }

  void versionShowsTheBuildNumber() {
    // The anchors demand the whole form: "1.4.0 (27)" matches, "1.4.0" alone does not.
    QVERIFY(QRegularExpression(u"^\\d+\\.\\d+\\.\\d+ \\(\\d+\\)$"_qs).match(_model->version()).hasMatch());
  }
};

QTEST_MAIN(SettingsModelE2eTest)
#include "settings_model_e2e_test.moc"
