/*
 * Serves canned JSON from a ScriptedPeer to a real ApiClient and ConnectionController, so QML
 * scenes get a known node list. The constructor wires the objects together, loadThreeNodes scripts
 * the answer and waits until the controller has fetched it, and selectNode picks from that list.
 * The type must be registered before any QML importing it loads.
 */
#include "client/tests/locations/node_list_fixture.hpp"

#include <QtQml/qqml.h>

#include "client/tests/await.hpp"
#include "client/tests/memory_secret_backend.hpp"

namespace velmo::client::testing {

namespace {

QByteArray node(const char* code, const char* country, const char* city, bool xray) {
  QByteArray json = QByteArray(R"({"code":")") + code + R"(","displayName":")" + code +
                    R"(","countryCode":")" + country + R"(","city":")" + city +
                    R"(","wireguard":{"endpoint":"198.51.100.1:51820","publicKey":"K="})";
  if (xray)
    json += R"(,"xray":{"endpoint":"198.51.100.1:443","publicKey":"P","shortId":"6b","sni":"example.com"})";
  return json + '}';
}

}  // namespace

NodeListFixture::NodeListFixture(QObject* parent) : QObject(parent) {
  _store = std::make_unique<SecureStore>(std::make_unique<MemorySecretBackend>(_secrets));
  _settings = AppSettings::memory();
  const QString base = _peer.base();
  // One peer stands in for all three endpoints, so its base is repeated.
  _api = std::make_unique<ApiClient>(*_store,
                                     ApiClientOptions{.bases = {base, base, base}, .extraCa = {}, .limits = {}});
  _connection = std::make_unique<ConnectionController>(*_api, _engine, *_settings, *_store,
                                                       ConnectionController::Environment{});
}

NodeListFixture::~NodeListFixture() {
  // The controller uses the client, so it is disposed of first.
  _connection->dispose();
  _api->dispose();
}

void NodeListFixture::loadThreeNodes() {
  const QByteArray list = R"({"dns":"10.7.0.1","nodes":[)" + node("de-nue-1", "DE", "Nuremberg", true) + "," +
                          node("fi-hel-1", "FI", "Helsinki", false) + "," +
                          node("nl-ams-1", "NL", "Amsterdam", true) + "]}";
  // The list is captured by value because the handler stays in the peer after this function
  // returns.
  _peer.respond([list](const QByteArray&) { return std::optional(response(200, list)); });
  await(_connection->loadNodes());
}

// A code not in the loaded list leaves the selection as it was.
void NodeListFixture::selectNode(const QString& code) {
  for (const VpnNode& candidate : _connection->nodes())
    if (candidate.code == code) _connection->selectNode(candidate);
}

void registerNodeListFixture() {
  // A function-local static is initialised once, so repeated calls don't register the type again.
  static const int registered = qmlRegisterType<NodeListFixture>("VelmoLocationsTest", 1, 0, "NodeListFixture");
  (void)registered;
}

}  // namespace velmo::client::testing
