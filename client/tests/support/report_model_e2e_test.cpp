// The problem report against the lab backend, read back from the report file the backend wrote: the
// meta record with its keys in order, the newest 150 log lines, the message as typed, and the snack
// bars and closing of each outcome.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include "client/build_config.hpp"
#include "client/lib/core/api/json.hpp"
#include "client/lib/core/app_log.hpp"
#include "client/lib/features/settings/package_info.hpp"
#include "client/lib/features/support/report_model.hpp"
#include "client/tests/await.hpp"
#include "client/tests/lab_backend.hpp"
#include "client/tests/lab_client.hpp"

using namespace velmo::client;
using testing::await;
using testing::LabClient;

// Each test gets a fresh client and model against the lab backend, sends one report, and then
// looks both at what the backend stored and at the signals the model gave.
class ReportModelE2eTest : public testing::LabBackendTest {
  Q_OBJECT

 public:
  ReportModelE2eTest() : LabBackendTest(QStringLiteral("report")) {}

 private:
  // Declared before the model, so it is destroyed after it: the model is built over this client's
  // objects.
  std::unique_ptr<LabClient> _client;
  std::unique_ptr<ReportModel> _model;

  // Signs in with the access code alone; the email of the account is not needed. Tests that skip
  // this call send their report without an account.
  void signIn() {
    const auto [email, code] = account();
    await(_client->auth->submitAccessKey(code));
    QCOMPARE(_client->auth->stage(), AuthStage::loggedIn);
  }

  // A log of exactly `count` lines, "line 1" oldest.
  static QStringList logOf(int count) {
    // Whatever was logged before is dropped, so this belongs after signing in and setting up,
    // right before the send. The lines are read back from the log instead of being built here, so
    // the expected text has the form the log gives it.
    AppLog::resetForTesting(AppLog::defaultEnvironment());
    for (int n = 1; n <= count; ++n) AppLog::add(u"line "_qs + QString::number(n));
    return AppLog::lines();
  }

  // The one report the backend stored.
  JsonObject storedReport() const {
    // Exactly one file is accepted, so a report sent twice fails the test as surely as one never
    // sent. Problems are thrown because the QtTest macros return without a value and can't be used
    // in a function that returns one.
    const QDir dir(_lab.stateDir() + u"/reports"_qs);
    const QStringList files = dir.entryList({u"*.json"_qs}, QDir::Files, QDir::Name);
    if (files.size() != 1)
      throw std::runtime_error("expected one report, found " + std::to_string(files.size()));
    QFile file(dir.filePath(files.first()));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the report");
    return parseJsonObject(file.readAll());
  }

  // The value must be a present array holding only strings; nothing is checked before the pointers
  // are followed.
  static QStringList strings(const JsonValue* value) {
    QStringList list;
    for (const JsonValue& item : *value->asArray()) list << *item.asString();
    return list;
  }

  void clearReports() const { QDir(_lab.stateDir() + u"/reports"_qs).removeRecursively(); }

  // Scripts the same answer on all three endpoints, so the outcome doesn't depend on which of them
  // the client asks.
  void answerReports(const QString& status, const QString& body) const {
    for (int endpoint = 0; endpoint < 3; ++endpoint)
      _lab.admin({"answer", "--port", QString::number(_lab.port(endpoint)), "--path", "/v1/support/reports",
                  "--status", status, "--body", body});
  }

 private slots:
  // Runs before each test in place of the base class's init, which is therefore called by hand.
  // The old model and client are released first, the model before the client it was built over.
  // Reports of earlier tests are removed because storedReport() accepts one file only.
  void init() {
    _model.reset();
    _client.reset();
    LabBackendTest::init();
    clearReports();
    _client = std::make_unique<LabClient>(_lab, *_store);
    _model = std::make_unique<ReportModel>(ReportModel::Services{*_client->api, *_store, *_client->auth,
                                                                 *_client->connection, *_client->settings});
  }

  void cleanup() {
    _model.reset();
    _client.reset();
  }

  void sendsTheMetaRecordTheNewestLinesAndTheMessageAsTyped() {
    signIn();
    _client->settings->setTransportMode(TransportMode::xrayOnly);
    _model->setLanguage(u"uk"_qs);
    const QStringList log = logOf(151);
    QSignalSpy snacks(_model.get(), &ReportModel::snack);
    QSignalSpy closes(_model.get(), &ReportModel::close);
    await(_model->sendTask(u"  It won't connect\n"_qs));

    const JsonObject report = storedReport();
    QCOMPARE(*report.find(u"message")->asString(), u"  It won't connect\n"_qs);
    QCOMPARE(*report.find(u"deviceId")->asString(), _secrets.value(u"solvane.device_id"_qs));
    QCOMPARE(strings(report.find(u"log")), log.sliced(1));
    QCOMPARE(strings(report.find(u"log")).first(), log[1]);
    const JsonObject& meta = *report.find(u"meta")->asObject();
    // The keys are collected as the report lists them, so one comparison catches a missing key, an
    // extra one and a changed order.
    QStringList keys;
    for (const auto& [key, value] : meta.members()) keys << key;
    QCOMPARE(keys,
             (QStringList{"appVersion", "platform", "os", "language", "status", "mode", "method", "node",
                          "autoNode", "apiBase", "bypass", "bypassApps", "killSwitch", "plan"}));
    QCOMPARE(*meta.find(u"appVersion")->asString(), packageVersionText());
    QCOMPARE(*meta.find(u"platform")->asString(), u"linux"_qs);
    QVERIFY(!meta.find(u"os")->asString()->isEmpty());
    QCOMPARE(*meta.find(u"language")->asString(), u"uk"_qs);
    QCOMPARE(*meta.find(u"status")->asString(), u"disconnected"_qs);
    QCOMPARE(*meta.find(u"mode")->asString(), u"xrayOnly"_qs);
    // A method or node that isn't there is sent as a JSON null under its key; the key itself is
    // not left out.
    QVERIFY(meta.find(u"method")->isNull());
    QVERIFY(meta.find(u"node")->isNull());
    QCOMPARE(*meta.find(u"autoNode")->asBool(), true);
    // Only the host is reported, without scheme or port.
    QCOMPARE(*meta.find(u"apiBase")->asString(), u"127.0.0.1"_qs);
    QCOMPARE(*meta.find(u"bypass")->asString(), QString());
    QCOMPARE(meta.find(u"bypassApps")->asNumber()->integer, 0);
    QCOMPARE(*meta.find(u"killSwitch")->asBool(), false);
    QCOMPARE(*meta.find(u"plan")->asString(), u"free"_qs);

    QCOMPARE(snacks.size(), 1);
    QVERIFY(!snacks.first().first().toString().isEmpty());  // the backend's own reply
    QCOMPARE(closes.size(), 1);
    QVERIFY(!_model->sending());
  }

  // The boundary case: exactly 150 lines lose nothing. An empty message doesn't stop the report
  // and is stored as an empty text.
  void aLogOf150LinesGoesWhole() {
    signIn();
    const QStringList log = logOf(150);
    await(_model->sendTask(QString()));
    const JsonObject report = storedReport();
    QCOMPARE(strings(report.find(u"log")), log);
    QCOMPARE(*report.find(u"message")->asString(), QString());
  }

  // Without an account the two values are missing in different ways: deviceId has no key at all,
  // while plan keeps its key with a null.
  void withoutAccountNoPlanAndNoDeviceId() {
    await(_model->sendTask(u"hi"_qs));
    const JsonObject report = storedReport();
    QVERIFY(!report.find(u"deviceId"));
    QVERIFY(report.find(u"meta")->asObject()->find(u"plan")->isNull());
  }

  // The snack text comes from the reply's message if it has one. The 201 reply "{}" has none, so
  // the client's own thanks appear; the 429 reply shows its "Slow down.". Of these rows only the
  // accepted report closes the screen, so after a failure the typed text can be sent again.
  void outcomes_data() {
    QTest::addColumn<QString>("status");  // empty: no connection
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("snack");
    QTest::addColumn<bool>("closed");
    QTest::newRow("empty reply") << u"201"_qs << u"{}"_qs << u"Thank you! Your message has been sent."_qs
                                 << true;
    QTest::newRow("refused") << u"429"_qs << uR"({"error":"too_many","message":"Slow down."})"_qs
                             << u"Slow down."_qs << false;
    QTest::newRow("no connection") << QString() << QString()
                                   << u"Couldn't send. Check your internet connection or write to "_qs +
                                          QString::fromUtf8(build::supportEmail) + u'.'
                                   << false;
  }

  // The spies are attached before the send, so the counts cover the whole of it: one snack bar in
  // each case, and a close only where the row asks for it.
  void outcomes() {
    QFETCH(QString, status);
    QFETCH(QString, body);
    QFETCH(QString, snack);
    QFETCH(bool, closed);
    if (status.isEmpty())
      _lab.setAllModes("unreachable");
    else
      answerReports(status, body);
    QSignalSpy snacks(_model.get(), &ReportModel::snack);
    QSignalSpy closes(_model.get(), &ReportModel::close);
    QSignalSpy changes(_model.get(), &ReportModel::changed);
    await(_model->sendTask(u"text"_qs));
    QCOMPARE(snacks.size(), 1);
    QCOMPARE(snacks.first().first().toString(), snack);
    QCOMPARE(closes.size(), closed ? 1 : 0);
    QCOMPARE(changes.size(), 2);  // sending, then not
    QVERIFY(!_model->sending());
  }

  // Lists below the limit, the empty one included, come back unchanged.
  void newestLines() {
    QCOMPARE(ReportModel::newestLines({}), QStringList());
    QCOMPARE(ReportModel::newestLines({"a", "b"}), (QStringList{"a", "b"}));
  }
};

// The main without a GUI still runs an event loop, which the awaited network calls need.
QTEST_GUILESS_MAIN(ReportModelE2eTest)
#include "report_model_e2e_test.moc"
