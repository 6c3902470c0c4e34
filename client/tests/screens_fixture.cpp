/*
 * Builds the API client, settings, engine and controllers over a scripted backend and offers them
 * to QML. The work starts in componentComplete(), once QML has set the properties: it fills the
 * devices and secrets, wires the objects, then either marks the fixture signed out or signs in
 * through the backend. Requests reach _answer(), which notes each one in _events and replies from
 * _devices. DELETE and PATCH edit that same list, so later device lists and the account's device
 * count reflect them.
 */
#include "client/tests/screens_fixture.hpp"

#include "client/lib/core/api/json.hpp"
#include "client/lib/core/vpn/detached_task.hpp"
#include "client/tests/memory_secret_backend.hpp"

namespace velmo::client::testing {

namespace {

QByteArray deviceJson(const ScreensFixture::ScriptedDevice& device) {
  JsonObject record{
      {u"id"_qs, device.id},
      {u"name"_qs, device.name},
      {u"platform"_qs, device.platform},
      {u"addresses"_qs, JsonObject{{u"ipv4"_qs, u"10.7.0.2"_qs}, {u"ipv6"_qs, u"fd00:7::2"_qs}}}};
  // The key is left out, not sent empty, for a device that never connected, such as "nas".
  if (!device.lastSeenAt.isEmpty()) record.insert(u"lastSeenAt"_qs, device.lastSeenAt);
  return toJson(record);
}

// Takes the path from the request line and drops the query: "GET /v1/devices?x=1 HTTP/1.1" gives
// "/v1/devices".
QString pathOf(const QByteArray& request) {
  const QByteArray line = request.left(request.indexOf("\r\n"));
  return QString::fromUtf8(line).section(u' ', 1, 1).section(u'?', 0, 0);
}

}  // namespace

ScreensFixture::ScreensFixture(QObject* parent) : QObject(parent) {}

ScreensFixture::~ScreensFixture() {
  // The controllers were built on the API client, so they go before it. There is no controller to
  // dispose of if componentComplete() never ran.
  if (_connection) _connection->dispose();
  _auth.reset();
  _connection.reset();
  _api.reset();
}

int ScreensFixture::requests(const QString& start) const { return int(_backend->count(start.toUtf8())); }

void ScreensFixture::clearEvents() {
  _events.clear();
  emit eventsChanged();
}

void ScreensFixture::setSavedLanguage(const QString& language) {
  _settings->setLanguage(language.isEmpty() ? std::nullopt : std::optional<QString>(language));
}

void ScreensFixture::_note(const QString& event) {
  _events << event;
  emit eventsChanged();
}

// Returning nothing makes the peer hold the request. Paths without a rule of their own get 200
// with an empty object.
std::optional<QByteArray> ScreensFixture::_answer(const QByteArray& request) {
  const QString method = QString::fromUtf8(request.left(request.indexOf(' ')));
  const QString path = pathOf(request);
  _note(method + u' ' + path);
  QList<ScriptedDevice>& devices = _devices;
  if (path == u"/v1/auth/key") return response(200, R"({"accessToken":"A","refreshToken":"R"})");
  if (path == u"/v1/auth/me" && method == u"GET") {
    // The count is taken from the current list: 5 at first, 4 after one device is deleted.
    return response(200,
                    QStringLiteral(R"({"id":"a1","email":"anna@example.com","status":"active",)"
                                   R"("subscription":{"plan":"free","deviceLimit":%1,"deviceCount":%2}})")
                        .arg(_deviceLimit)
                        .arg(devices.size())
                        .toUtf8());
  }
  if (path == u"/v1/devices" && method == u"GET") {
    // Both modes wait for _ready, so a device list asked for during sign-in is still answered
    // normally and can't keep the fixture from becoming ready.
    if (_devicesMode == u"hold" && _ready) return std::nullopt;
    if (_devicesMode == u"fail" && _ready)
      return response(503, R"({"error":"unavailable","message":"Down."})");
    QByteArrayList items;
    for (const ScriptedDevice& device : devices) items << deviceJson(device);
    return response(200, "{\"devices\":[" + items.join(',') + "]}");
  }
  if (path.startsWith(u"/v1/devices/")) {
    const QString id = path.mid(int(qstrlen("/v1/devices/")));
    if (method == u"DELETE") devices.removeIf([&](const ScriptedDevice& device) { return device.id == id; });
    if (method == u"PATCH") {
      // The body starts after the blank line, 4 bytes past the start of its CRLF pair.
      const JsonObject body = parseJsonObject(request.mid(request.indexOf("\r\n\r\n") + 4));
      for (ScriptedDevice& device : devices)
        if (device.id == id) device.name = *body.find(u"name")->asString();
    }
    return response(200, "{}");
  }
  if (path == u"/v1/support/reports") return response(201, R"({"id":"r1","message":"Thanks, we got it."})");
  return response(200, "{}");
}

void ScreensFixture::componentComplete() {
  QList<ScriptedDevice>& devices = _devices;
  // In the backend's order: this computer is the second, so the screen has to move it up.
  devices = {{u"phone"_qs, u"Anna's iPhone"_qs, u"ios"_qs, u"2026-12-01T09:30:00Z"_qs},
             {ownDeviceId, u"Work PC"_qs, u"windows"_qs, u"2026-12-18T08:05:00Z"_qs},
             {u"tablet"_qs, u"Pixel Tablet"_qs, u"android"_qs, QString()},
             {u"laptop"_qs, u"MacBook Air"_qs, u"macos"_qs, u"2026-11-20T17:45:00Z"_qs},
             {u"nas"_qs, u"Home server"_qs, u"linux"_qs, QString()}};
  // With a limit of 1 the account keeps only this computer, so the device count doesn't exceed the
  // limit.
  if (_deviceLimit == 1) devices = {devices[1]};
  // The stored id equals the second device's id, which is what marks that entry as this computer.
  // The secrets are in place before the store and the clients are built on them.
  _secrets.insert(u"solvane.device_id"_qs, ownDeviceId);
  _secrets.insert(u"solvane.wg_private_key"_qs, u"key"_qs);
  _backend = std::make_unique<ScriptedPeer>();
  _backend->respond([this](const QByteArray& request) { return _answer(request); });
  _store = std::make_unique<SecureStore>(std::make_unique<MemorySecretBackend>(_secrets));
  const QString base = _backend->base();
  _api = std::make_unique<ApiClient>(
      *_store, ApiClientOptions{.bases = {base, base, base}, .extraCa = {}, .limits = {}});
  _settings = AppSettings::memory();
  _engine = std::make_unique<RecordingVpnEngine>(_events);
  _connection = std::make_unique<ConnectionController>(*_api, *_engine, *_settings, *_store,
                                                       ConnectionController::Environment{});
  _auth = std::make_unique<AuthController>(*_api, *_store);
  // The getters give null until the objects exist; this signal makes QML bindings read them again
  // before sign-in begins.
  emit built();
  if (!_signedIn) {
    _auth->_set({.stage = AuthStage::loggedOut});
    _ready = true;
    emit readyChanged();
    return;
  }
  // The fixture is passed as a parameter, not captured: a coroutine keeps its parameters in its
  // own frame, while captures would die with the temporary lambda at the first suspension.
  runDetached([](ScreensFixture* fixture) -> QCoro::Task<> {
    co_await fixture->_auth->submitAccessKey(u"CODE"_qs);
    // Sign-in's own requests are dropped before readiness is announced, so a test's events begin
    // with its own steps.
    fixture->_events.clear();
    fixture->_ready = true;
    emit fixture->readyChanged();
    emit fixture->eventsChanged();
  }(this));
}

}  // namespace velmo::client::testing
