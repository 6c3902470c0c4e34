/*
 * Builds the client's objects in the order they depend on each other, after sending the
 * preferences to a temporary folder and web and mail links to the fixture itself. The constructor
 * with options builds at once; the plain one leaves it to componentComplete(), when QML has set
 * the properties, and until then the accessors have no objects to return. The local backend either
 * accepts and stays silent or gives up its port, so no request gets an answer from it. Destruction
 * disposes of the controllers and the API client before the members go.
 */
#include "client/tests/ui/ui_fixture.hpp"

#include <QDesktopServices>
#include <QFile>
#include <QQmlEngine>
#include <QSettings>

#include "client/lib/features/shell/language_switch.hpp"
#include "client/tests/await.hpp"
#include "client/tests/memory_secret_backend.hpp"

namespace velmo::client::testing {

namespace {

// The scripted service expects this token and the engine reads it from a file, so both must be
// given the same one.
constexpr char serviceToken[] = "fixture-token";

}  // namespace

UiFixture::UiFixture(QObject* parent) : QObject(parent) {}

// built() is emitted inside this constructor, before a caller can connect to it; C++ callers use
// the objects straight away.
UiFixture::UiFixture(Options options, QObject* parent)
    : QObject(parent), _stalled(options.stalled), _initialLanguage(std::move(options.language)) {
  _build();
}

// URL handlers are registered for the whole process and point at this object, so they must not
// outlive it. The pointers are checked because a fixture made by QML may end without having been
// built.
UiFixture::~UiFixture() {
  for (const char* scheme : {"https", "http", "mailto"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  // The controllers and the API client end before the objects they use, as the shell ends them.
  if (_connection) _connection->dispose();
  if (_auth) _auth->dispose();
  if (_api) _api->dispose();
}

void UiFixture::_build() {
  // Every QSettings opened from here on, the preferences store included, lives in this folder.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _preferences.path());
  // The handler is looked up by name at run time, so _recordLink has to stay invokable under
  // exactly this name.
  for (const char* scheme : {"https", "http", "mailto"})
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "_recordLink");

  _service.setToken(serviceToken);
  _service.answer("/v1/version", {200, R"({"version":"fixture"})"});
  _service.answer("/v1/status", ScriptedControlApi::status(R"("stage":"disconnected")"));
  QFile token(_serviceData.filePath(QStringLiteral("control-token")));
  if (!token.open(QIODevice::WriteOnly) || token.write(serviceToken) < 0)
    qFatal("the fixture could not write its control token in %s", qPrintable(_serviceData.path()));
  token.close();

  // The system picks a free port. It has to be read before the close below, since a closed server
  // reports port 0.
  if (!_backend.listen(QHostAddress::LocalHost)) qFatal("the fixture's backend could not listen");
  const QString base = QStringLiteral("https://127.0.0.1:%1").arg(_backend.serverPort());
  if (_stalled) {
    connect(&_backend, &QTcpServer::newConnection, this, [this] {
      // The sockets stay open, children of the server, until the fixture ends.
      while (_backend.nextPendingConnection()) ++_backendConnections;
    });
    // A signed-in computer: the sign-in check starts with a refresh the backend never answers.
    _secrets.insert(QStringLiteral("solvane.refresh_token"), QStringLiteral("fixture-refresh"));
  } else {
    _backend.close();  // the port refuses from now on
  }

  // Loading is awaited here, so the settings exist before the controller that takes a reference to
  // them.
  _settings = await(AppSettings::load());
  if (_initialLanguage) _settings->setLanguage(_initialLanguage);
  _store = std::make_unique<SecureStore>(std::make_unique<MemorySecretBackend>(_secrets));
  _api = std::make_unique<ApiClient>(*_store, ApiClientOptions{.bases = {base, base, base}, .extraCa = {}, .limits = {}});
  _engine = std::make_unique<WindowsVpnEngine>(_serviceData.filePath(QStringLiteral("control-token")).toStdString(),
                                               _service.base());
  _connection = std::make_unique<ConnectionController>(*_api, *_engine, *_settings, *_store,
                                                       ConnectionController::Environment{.primaryApiBase = base});
  _auth = std::make_unique<AuthController>(*_api, *_store);
  emit built();
}

void UiFixture::setStage(int stage) { _auth->_set({.stage = static_cast<AuthStage>(stage)}); }

void UiFixture::setLanguage(const QString& language) {
  _settings->setLanguage(language.isEmpty() ? std::nullopt : std::optional<QString>(language));
}

void UiFixture::useCatalog(const QString& language, QObject* context) { installCatalog(language, qmlEngine(context)); }

bool UiFixture::storedPrivacyFlag() const {
  // A flag that can't be read counts as not accepted, and no exception reaches the QML caller.
  try {
    return await(PrivacyNotice::accepted());
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace velmo::client::testing
