// The locations screen's model over a ConnectionController fed by a scripted node list: one tile per
// node in the backend's order, which tile is marked (automatic, manual, a selected node gone from the
// list, no nodes at all), the place names and the backup-channel line, and the choice handed back.

#include <QSignalSpy>
#include <QTest>

#include "client/lib/core/settings.hpp"
#include "client/lib/core/vpn/connection_controller.hpp"
#include "client/lib/features/locations/locations_view_model.hpp"
#include "client/tests/await.hpp"
#include "client/tests/idle_vpn_engine.hpp"
#include "client/tests/scripted_backend_test.hpp"

using namespace velmo::client;
using testing::await;
using testing::response;

namespace {

QByteArray node(const char* code, const char* country, const char* city, bool xray) {
  QByteArray json = QByteArray(R"({"code":")") + code + R"(","displayName":"Backend )" + code +
                    R"(","countryCode":")" + country + R"(","city":")" + city +
                    R"(","wireguard":{"endpoint":"198.51.100.1:51820","publicKey":"K="})";
  if (xray)
    json += R"(,"xray":{"endpoint":"198.51.100.1:443","publicKey":"P","shortId":"6b","sni":"example.com"})";
  return json + '}';
}

const QByteArray threeNodes = R"({"dns":"10.7.0.1","nodes":[)" + node("de-1", "DE", "Nuremberg", true) + "," +
                              node("fi-1", "fi", "Helsinki", false) + "," + node("xx-1", "XX", "Berlin", false) +
                              "]}";
const QByteArray twoNodes = R"({"dns":"10.7.0.1","nodes":[)" + node("fi-1", "fi", "Helsinki", false) + "," +
                            node("xx-1", "XX", "Berlin", false) + "]}";

QStringList field(const QVariantList& tiles, const char* name) {
  QStringList values;
  for (const QVariant& tile : tiles) values << tile.toMap().value(QString::fromLatin1(name)).toString();
  return values;
}

}  // namespace

class LocationsViewModelTest : public testing::ScriptedBackendTest {
  Q_OBJECT

  testing::IdleVpnEngine _engine;
  std::unique_ptr<AppSettings> _settings;
  std::unique_ptr<ConnectionController> _connection;
  std::unique_ptr<LocationsViewModel> _model;

  void loadNodes(const QByteArray& list) {
    _peer->respond([list](const QByteArray&) { return std::optional(response(200, list)); });
    await(_connection->loadNodes());
  }

  [[nodiscard]] QStringList marks() const { return field(_model->nodes(), "marked"); }

 private slots:
  void initTestCase() { usePrivatePreferences(); }

  void init() {
    _model.reset();
    _connection.reset();
    resetBackend();
    _settings = AppSettings::memory();
    _connection = std::make_unique<ConnectionController>(*_api, _engine, *_settings, *_store,
                                                         ConnectionController::Environment{});
    _model = std::make_unique<LocationsViewModel>();
    _model->setConnection(_connection.get());
  }

  void cleanup() {
    _model.reset();
    _connection.reset();
  }

  void emptyListShowsOnlyTheHint() {
    QVERIFY(_model->empty());
    QVERIFY(_model->nodes().isEmpty());
    loadNodes(R"({"nodes":[]})");
    QVERIFY(_model->empty());
    QVERIFY(_model->nodes().isEmpty());
  }

  void tilesFollowTheBackendsOrder() {
    loadNodes(threeNodes);
    QVERIFY(!_model->empty());
    QCOMPARE(field(_model->nodes(), "code"), (QStringList{"de-1", "fi-1", "xx-1"}));
    QCOMPARE(field(_model->nodes(), "title"), (QStringList{"Germany, Nuremberg", "Finland, Helsinki", "Berlin, XX"}));
    QCOMPARE(field(_model->nodes(), "flag"), (QStringList{u"🇩🇪"_qs, u"🇫🇮"_qs, u"🇽🇽"_qs}));
    QCOMPARE(field(_model->nodes(), "bypassesBlocking"), (QStringList{"true", "false", "false"}));
    _model->setLanguage(u"ru"_qs);
    QCOMPARE(field(_model->nodes(), "title"),
             (QStringList{u"Германия, Нюрнберг"_qs, u"Финляндия, Хельсинки"_qs, u"Backend xx-1"_qs}));
  }

  // Automatic choice marks "Automatic" alone, although the controller also holds a selected node.
  void automaticMarksOnlyAutomatic() {
    loadNodes(threeNodes);
    QVERIFY(_connection->selectedNode().has_value());
    QVERIFY(_model->autoMarked());
    QCOMPARE(marks(), (QStringList{"false", "false", "false"}));
  }

  void manualChoiceMarksThatNodeAlone() {
    loadNodes(threeNodes);
    QSignalSpy changes(_model.get(), &LocationsViewModel::changed);
    _model->selectNode(u"fi-1"_qs);
    QCOMPARE(changes.size(), 1);
    QVERIFY(!_model->autoMarked());
    QCOMPARE(marks(), (QStringList{"false", "true", "false"}));

    _model->selectNode(u"fi-1"_qs);  // the node already chosen: nothing changes
    QCOMPARE(changes.size(), 1);

    _model->selectAuto();
    QVERIFY(_model->autoMarked());
    QCOMPARE(marks(), (QStringList{"false", "false", "false"}));
    QCOMPARE(_connection->selectedNode()->code, u"fi-1"_qs);  // automatic keeps the selected node
  }

  // A reload that loses the selected node makes the controller pick the first one of the new list;
  // a selection the list does not hold marks nothing.
  void selectedNodeMissingFromTheListMarksNothing() {
    loadNodes(threeNodes);
    _model->selectNode(u"de-1"_qs);
    QCOMPARE(marks(), (QStringList{"true", "false", "false"}));
    loadNodes(twoNodes);
    QCOMPARE(_connection->selectedNode()->code, u"fi-1"_qs);
    QCOMPARE(marks(), (QStringList{"true", "false"}));

    VpnNode gone = *_connection->selectedNode();
    gone.code = u"gone-1"_qs;
    _connection->selectNode(gone);  // held by the controller, not in its list
    QVERIFY(!_model->autoMarked());
    QCOMPARE(marks(), (QStringList{"false", "false"}));
  }

  void aCodeNoLongerListedChangesNothing() {
    loadNodes(threeNodes);
    QSignalSpy changes(_connection.get(), &ConnectionController::changed);
    _model->selectNode(u"nl-9"_qs);
    QCOMPARE(changes.size(), 0);
    QVERIFY(_connection->autoNode());
  }
};

QTEST_MAIN(LocationsViewModelTest)
#include "locations_view_model_test.moc"
