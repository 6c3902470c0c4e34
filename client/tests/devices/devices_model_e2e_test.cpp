// The devices screen's model against the lab backend: this computer first, what is offered for it, the
// renames that send nothing, a refused rename, removal, and loads that fail before and after a list.

#include <QSignalSpy>
#include <QTest>

#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/features/devices/devices_model.hpp"
#include "client/tests/await.hpp"
#include "client/tests/lab_backend.hpp"
#include "client/tests/lab_client.hpp"
#include "client/tests/memory_secret_backend.hpp"

using namespace velmo::client;
using testing::await;
using testing::LabClient;

namespace {

// Another computer of the same account, with its own secure store.
struct OtherComputer {
  // The store writes through its backend into this map, and otherId() reads the device ID directly
  // from it. It has to come before the store, which uses it until its own destruction.
  QMap<QString, QString> secrets;
  SecureStore store{std::make_unique<testing::MemorySecretBackend>(secrets)};
  // Declared last so that it goes first, while the store it works on still exists.
  std::unique_ptr<LabClient> client;
};

}  // namespace

// One LabClient plays this computer and each OtherComputer plays a further device of the same
// account. The tests run the model's tasks to their end and compare its entries with what the lab
// itself reports, or count the requests that reached it.
class DevicesModelE2eTest : public testing::LabBackendTest {
  Q_OBJECT

 public:
  DevicesModelE2eTest() : LabBackendTest(QStringLiteral("devices")) {}

 private:
  std::unique_ptr<LabClient> _client;
  std::unique_ptr<DevicesModel> _model;
  // Held by pointer because each client refers to the store next to it, which must not move when
  // the vector grows.
  std::vector<std::unique_ptr<OtherComputer>> _others;
  QString _email;
  QString _code;

  // The same access code with a fresh store registers as a new device, which is what lengthens the
  // account's list.
  void signInOther() {
    auto other = std::make_unique<OtherComputer>();
    other->client = std::make_unique<LabClient>(_lab, other->store);
    await(other->client->auth->submitAccessKey(_code));
    QCOMPARE(other->client->auth->stage(), AuthStage::loggedIn);
    _others.push_back(std::move(other));
  }

  // Backend order: another computer, this one, another one.
  void threeComputers() {
    // This computer signs in second on purpose: in the middle of the backend's order, its move to
    // the front becomes visible.
    signInOther();
    await(_client->auth->submitAccessKey(_code));
    QCOMPARE(_client->auth->stage(), AuthStage::loggedIn);
    signInOther();
    await(_model->loadTask());
    QCOMPARE(_model->devices().size(), 3);
  }

  // Asks the lab directly, past the model, so it shows what was really stored. Each line is one
  // device, with tab-separated columns and the name in the second.
  QStringList backendDevices() const {
    return _lab.admin({"devices", "--email", _email}).split(u'\n', Qt::SkipEmptyParts);
  }

  // Empty as long as the store has saved no device ID.
  QString ownId() const { return _secrets.value(u"solvane.device_id"_qs); }
  QString otherId(std::size_t index) const { return _others[index]->secrets.value(u"solvane.device_id"_qs); }

  QVariantMap entry(int index) const { return _model->devices().at(index).toMap(); }

  // Summed over the three endpoints, because a request may go to whichever one the client uses.
  // Lines read method, path, count. The tab added to the prefix keeps "GET /v1/devices" from also
  // counting paths below it, such as a single device's.
  int hitsOf(const QString& request) const {
    int total = 0;
    for (int endpoint = 0; endpoint < 3; ++endpoint)
      for (const QString& line :
           _lab.admin({"hits", "--port", QString::number(_lab.port(endpoint))}).split(u'\n'))
        if (line.startsWith(request + u'\t')) total += line.section(u'\t', -1).toInt();
    return total;
  }

  // Called after sign-in and loading and just before the action under test, whose requests alone
  // should count.
  void resetHits() const {
    for (int endpoint = 0; endpoint < 3; ++endpoint)
      _lab.admin({"hits", "--port", QString::number(_lab.port(endpoint)), "--reset"});
  }

 private slots:
  void init() {
    // The model uses the client's API and sign-in controller, so it goes before the client. All of
    // them are gone before the base class sets up the next test.
    _model.reset();
    _others.clear();
    _client.reset();
    LabBackendTest::init();
    _client = std::make_unique<LabClient>(_lab, *_store);
    _model = std::make_unique<DevicesModel>(DevicesModel::Services{*_client->api, *_store, *_client->auth});
    std::tie(_email, _code) = account();
  }

  void cleanup() {
    _model.reset();
    _others.clear();
    _client.reset();
  }

  void thisComputerComesFirstAndCannotBeRemoved() {
    threeComputers();
    const QStringList ids{entry(0)[u"id"_qs].toString(), entry(1)[u"id"_qs].toString(),
                          entry(2)[u"id"_qs].toString()};
    // Only this computer changes place; the other two keep the backend's order.
    QCOMPARE(ids, (QStringList{ownId(), otherId(0), otherId(1)}));
    QCOMPARE(entry(0)[u"thisDevice"_qs].toBool(), true);
    QCOMPARE(entry(0)[u"removable"_qs].toBool(), false);
    for (int index : {1, 2}) {
      QCOMPARE(entry(index)[u"thisDevice"_qs].toBool(), false);
      QCOMPARE(entry(index)[u"removable"_qs].toBool(), true);
    }
    // Asked anyway, the model sends nothing for this computer.
    resetHits();
    await(_model->removeTask(ownId()));
    QCOMPARE(hitsOf(u"DELETE\t/v1/devices/"_qs + ownId()), 0);
    QCOMPARE(backendDevices().size(), 3);
  }

  void tileFacts() {
    threeComputers();
    // The lab registers this port's computers as "linux": the generic icon; none has connected yet.
    QCOMPARE(entry(0)[u"icon"_qs].toString(), u"devices"_qs);
    QCOMPARE(entry(1)[u"lastSeen"_qs].toString(), QString());
    // The heartbeat alone changes nothing in the model, since its entries date from the last load.
    // The reload brings the new time in.
    await(_client->api->heartbeat(ownId()));
    await(_model->loadTask());
    QVERIFY(!entry(0)[u"lastSeen"_qs].toString().isEmpty());
    QCOMPARE(_model->deviceLimit(), 3);
    QVERIFY(_model->hasAccount());
  }

  void platformIcons() {
    const std::pair<const char*, const char*> rows[] = {
        {"ios", "iphone"},    {"android", "android"}, {"macos", "laptop_mac"}, {"windows", "desktop_windows"},
        {"linux", "devices"}, {"", "devices"}};
    for (const auto& [platform, icon] : rows) QCOMPARE(DevicesModel::platformIcon(platform), QString(icon));
  }

  // Each value is what the rename prompt returned. An invalid QVariant means it was cancelled,
  // which differs from an empty text.
  void renamesThatSendNothing_data() {
    QTest::addColumn<QVariant>("result");
    QTest::newRow("cancelled") << QVariant();
    QTest::newRow("blank") << QVariant(QString());
    QTest::newRow("spaces") << QVariant(u"   "_qs);
    // Trimmed, this is "Linux", the name the device already has.
    QTest::newRow("same name") << QVariant(u"  Linux "_qs);
    // One more than the 60 characters that the next rename test sends successfully.
    QTest::newRow("61 characters") << QVariant(QString(61, u'x'));
  }

  void renamesThatSendNothing() {
    QFETCH(QVariant, result);
    await(_client->auth->submitAccessKey(_code));
    await(_model->loadTask());
    QCOMPARE(entry(0)[u"name"_qs].toString(), u"Linux"_qs);
    // Loading has already sent a GET for the list, which would otherwise look like a reload after
    // the rename.
    resetHits();
    await(_model->renameTask(ownId(), result));
    QCOMPARE(hitsOf(u"PATCH\t/v1/devices/"_qs + ownId()), 0);
    QCOMPARE(hitsOf(u"GET\t/v1/devices"_qs), 0);
  }

  void renameSendsTheTrimmedNameAndReloads() {
    await(_client->auth->submitAccessKey(_code));
    await(_model->loadTask());
    // 60 characters but 61 bytes in UTF-8, so the limit has to count characters. With two spaces
    // before and a tab after, 63 are passed in, so trimming must come before the length check.
    const QString name = QString(59, u'n') + u'é';
    await(_model->renameTask(ownId(), u"  "_qs + name + u"\t"_qs));
    QCOMPARE(backendDevices().first().section(u'\t', 1, 1), name);
    QCOMPARE(entry(0)[u"name"_qs].toString(), name);
  }

  void refusedOrFailedRenameShowsWhyAndKeepsTheList_data() {
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("snack");
    // A refusal shows the server's own message; without a connection the text comes from the
    // client.
    QTest::newRow("refused") << true << u"That name is taken."_qs;
    QTest::newRow("no connection") << false
                                   << u"That didn't work. Check your internet connection and try again."_qs;
  }

  void refusedOrFailedRenameShowsWhyAndKeepsTheList() {
    QFETCH(bool, reachable);
    QFETCH(QString, snack);
    await(_client->auth->submitAccessKey(_code));
    await(_model->loadTask());
    if (reachable) {
      // Set on all three endpoints, so that the refusal comes back whichever one is asked.
      for (int endpoint = 0; endpoint < 3; ++endpoint)
        _lab.admin({"answer", "--port", QString::number(_lab.port(endpoint)), "--path",
                    "/v1/devices/" + ownId(), "--status", "409", "--body",
                    R"({"error":"name_taken","message":"That name is taken."})"});
    } else {
      _lab.setAllModes("unreachable");
    }
    // The spies are attached after the first load, so its signals are not counted.
    QSignalSpy snacks(_model.get(), &DevicesModel::snack);
    QSignalSpy changes(_model.get(), &DevicesModel::changed);
    await(_model->renameTask(ownId(), u"Work laptop"_qs));
    QCOMPARE(snacks.size(), 1);
    QCOMPARE(snacks.first().first().toString(), snack);
    QCOMPARE(changes.size(), 0);  // not reloaded
    QCOMPARE(entry(0)[u"name"_qs].toString(), u"Linux"_qs);
  }

  void removingAnotherComputerReloadsAndRefreshesTheAccount() {
    threeComputers();
    // This computer was the second to sign in, and the third did not refresh the account read
    // here, so the count is 2 although three devices exist.
    QCOMPARE(_client->auth->account()->subscription.deviceCount, 2);  // as read at sign-in
    await(_model->removeTask(otherId(0)));
    QCOMPARE(backendDevices().size(), 2);
    QCOMPARE(_model->devices().size(), 2);
    QCOMPARE(entry(1)[u"id"_qs].toString(), otherId(1));
    await(_model->removeTask(otherId(1)));
    QCOMPARE(_model->devices().size(), 1);
    // The proof that the account is read again: after the first removal the true count was 2, the
    // same as the old value, so only the second removal can show a difference.
    QCOMPARE(_client->auth->account()->subscription.deviceCount, 1);
  }

  // Three loads: a failure with no list yet, a success that clears the failure, and a failure that
  // leaves the loaded entry in place.
  void failedLoads() {
    await(_client->auth->submitAccessKey(_code));
    _lab.setAllModes("unreachable");
    await(_model->loadTask());
    QVERIFY(_model->loadFailed());
    QVERIFY(!_model->loaded());
    _lab.setAllModes("normal");
    await(_model->loadTask());
    QVERIFY(!_model->loadFailed());
    QCOMPARE(_model->devices().size(), 1);
    _lab.setAllModes("unreachable");
    await(_model->loadTask());
    QVERIFY(_model->loadFailed());
    QCOMPARE(_model->devices().size(), 1);  // the old list stays
  }
};

QTEST_GUILESS_MAIN(DevicesModelE2eTest)
#include "devices_model_e2e_test.moc"
