// The settings screen's "Now: " row: the tunnel kind in use and the place of the node, only while the
// connection is up; over the home screen's scripted backend and engine, which connect for real steps.

#include <QTest>

#include "client/lib/features/settings/settings_model.hpp"
#include "client/tests/await.hpp"
#include "client/tests/home/home_fixture.hpp"

using namespace velmo::client;
using testing::await;
using testing::HomeFixture;

// Each test builds its own fixture and model, selects a node, connects, and waits for the stage
// before it reads the row. The node decides the tunnel kind and the place shown; the model's
// language decides how the place is written.
class SettingsNowRowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<HomeFixture> _world;
  // Uses the fixture's objects, so cleanup() resets it before _world.
  std::unique_ptr<SettingsModel> _model;

  void build() {
    _world = std::make_unique<HomeFixture>();
    // selectNode() searches this loaded list, so loading has to come first.
    _world->loadNodes();
    _model = std::make_unique<SettingsModel>(
        SettingsModel::Services{_world->api(), _world->auth(), _world->connection(), _world->settings()});
  }

  // A code that is not in the list selects nothing and reports nothing.
  void selectNode(const QString& code) {
    for (const VpnNode& node : _world->connection().nodes())
      if (node.code == code) _world->connection().selectNode(node);
  }

 private slots:
  void cleanup() {
    _model.reset();
    _world.reset();
  }

  void connectedShowsTheKindAndThePlace_data() {
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("detail");
    QTest::newRow("AmneziaWG") << u"fi-1"_qs << u"en"_qs << u"AmneziaWG · Finland, Helsinki"_qs;
    QTest::newRow("WireGuard") << u"de-1"_qs << u"uk"_qs << u"WireGuard · Німеччина, Нюрнберг"_qs;
  }

  void connectedShowsTheKindAndThePlace() {
    QFETCH(QString, node);
    QFETCH(QString, language);
    QFETCH(QString, detail);
    build();
    _model->setLanguage(language);
    selectNode(node);
    // A selected node alone must not fill the row.
    QCOMPARE(_model->nowDetail(), QString());
    await(_world->connection().connect());
    QTRY_COMPARE(_world->connection().status().stage, VpnStage::connected);
    QCOMPARE(_model->nowDetail(), detail);
  }

  void connectingShowsNothing() {
    build();
    selectNode(u"fi-1"_qs);
    // This answer holds the engine at connecting and must be in place before connect() is called.
    _world->engine().onStart([](const QString&) -> std::optional<VpnStatus> {
      return VpnStatus{.stage = VpnStage::connecting,
                       .transport = VpnTransport::wireguard,
                       .nodeCode = u"fi-1"_qs,
                       .error = std::nullopt};
    });
    await(_world->connection().connect());
    QTRY_COMPARE(_world->connection().status().stage, VpnStage::connecting);
    // The kind is already known at this stage, so the empty row below is due to the stage and not
    // to a missing kind.
    QVERIFY(_world->connection().activeKind().has_value());
    QCOMPARE(_model->nowDetail(), QString());
  }
};

QTEST_MAIN(SettingsNowRowTest)
#include "settings_now_row_test.moc"
