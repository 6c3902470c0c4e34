/*
 * Turns typed API calls into HTTPS requests and the answers into records or exceptions. Ordinary
 * calls pass through three layers: `_request` judges the status and renews the session once after
 * a 401, `_send` adds the headers and the current access token, and `_exchange` picks the endpoint
 * and moves on when one is unreachable. The refresh request enters at `_exchange`, and `whoami`
 * bypasses all three. Both routes wait for `_trust`, which needs the system's CA list. The access
 * token is held in memory and the refresh token in the store.
 */
#include "client/lib/core/api/api_client.hpp"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <QRegularExpression>
#include <QSslCertificate>
#include <stdexcept>

#include "client/build_config.hpp"
#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/api/api_paths.hpp"
#include "client/lib/core/api/backend_trust.hpp"
#include "client/lib/core/api/record_reader.hpp"
#include "client/lib/core/app_log.hpp"
#include "client/lib/core/device_platform.hpp"
#include "client/lib/core/preferences.hpp"
#include "client/lib/core/storage/secure_store.hpp"

namespace velmo::client {

namespace {

// The preference holds the endpoint's address, not its index, so a reordered list of endpoints
// still finds the right one.
const QString apiBaseKey = QStringLiteral("solvane.api_base");
const QByteArray jsonType = QByteArrayLiteral("application/json");
const QByteArray GET = QByteArrayLiteral("GET");
const QByteArray POST = QByteArrayLiteral("POST");
const QByteArray PATCH = QByteArrayLiteral("PATCH");
const QByteArray DELETE = QByteArrayLiteral("DELETE");

// Named rather than literal: GCC 12 rejects string literals inside a co_await expression.
namespace paths {
// Paths are appended to a base without a trailing slash, so each must begin with one.
const QString authKey = QStringLiteral("/v1/auth/key");
const QString requestAccess = QStringLiteral("/v1/auth/request-access");
const QString refresh = QStringLiteral("/v1/auth/refresh");
const QString logout = QStringLiteral("/v1/auth/logout");
const QString me = QStringLiteral("/v1/auth/me");
const QString account = QStringLiteral("/v1/auth/account");
const QString devices = QStringLiteral("/v1/devices");
const QString nodes = QStringLiteral("/v1/nodes");
const QString reports = QStringLiteral("/v1/support/reports");
const QString ip = QStringLiteral("/v1/ip");
}  // namespace paths

QString hostOf(const QString& base) { return QUrl(base).host(); }

bool isSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

ApiClientOptions ApiClientOptions::fromBuild() {
  return {.bases = {QString::fromUtf8(build::apiBase), QString::fromUtf8(build::apiMirror1),
                    QString::fromUtf8(build::apiMirror2)},
          .extraCa = QSslCertificate::fromData(build::labCaPem(), QSsl::Pem),
          .limits = {}};
}

QString _describe(const std::exception& failure) {
  static const QRegularExpression space(QStringLiteral("\\s+"));
  // White space is collapsed before the cut, so the limit counts the text as it will be shown: 200
  // characters left after collapsing come back as 160 plus the ellipsis, and a text of exactly 160
  // stays whole.
  QString text = QString::fromUtf8(failure.what()).replace(space, QStringLiteral(" "));
  if (text.size() > 160) text = text.left(160) + QStringLiteral("…");
  return text;
}

ApiClient::ApiClient(SecureStore& store, ApiClientOptions options, QObject* parent)
    : QObject(parent),
      _store(store),
      _http(new HttpClient(this)),
      _bases(std::move(options.bases)),
      _limits(options.limits),
      _extraCa(std::move(options.extraCa)),
      _systemCaWatcher(new QFutureWatcher<QList<QSslCertificate>>(this)) {
  // The arithmetic modulo 3 in `_exchange` and the direct indexing of `_bases` rely on this count.
  if (_bases.size() != 3) throw std::invalid_argument("ApiClient needs exactly three endpoints");
  // Connected before the future is set, so that a store which is read very quickly can't finish
  // unnoticed.
  connect(_systemCaWatcher, &QFutureWatcherBase::finished, this, &ApiClient::systemCaSettled);
  _systemCa = startLoadingSystemCa(std::move(options.systemCa));
  _systemCaWatcher->setFuture(_systemCa);
}

ApiClient::~ApiClient() = default;

// The gate to the HTTP client. After dispose `_http` is due for deletion, so the flag is checked
// before the pointer is used.
HttpClient& ApiClient::_network() {
  if (_disposed) throw std::logic_error("ApiClient used after dispose");
  return *_http;
}

QCoro::Task<QSslConfiguration> ApiClient::_trust() {
  static_cast<void>(_network());  // refuses a disposed client
  // The finished check is needed as well as the signal: a request that began waiting after the
  // store had settled would have no further signal to wake it.
  if (!_tls && !_systemCa.isFinished()) {
    co_await qCoro(this, &ApiClient::systemCaSettled);
    // As for a request cancelled by dispose: the caller learns of it before the client goes.
    if (_disposed) throw NetworkException(NetworkException::Kind::other, QStringLiteral("request cancelled"));
  }
  // Requests that waited together resume one after another; the first builds the configuration and
  // the others find it here. `result()` rethrows what the loader threw, and since `_tls` then
  // stays empty, the next request ends the same way.
  if (!_tls) {
    try {
      _tls = backendTls(_systemCa.result(), _extraCa);
    } catch (const std::exception& failure) {
      // Without the store nothing may be trusted instead: every request fails until the next start.
      throw NetworkException(NetworkException::Kind::tls,
                             QStringLiteral("the system's CA store could not be read: ") + _describe(failure));
    }
  }
  co_return *_tls;
}

void ApiClient::dispose() {
  if (_disposed) return;
  // Set before the signal and the cancellation below, so that any coroutine they resume already
  // sees the client as disposed.
  _disposed = true;
  // Cancelled requests finish at once, so none is left waiting on a deleted client.
  if (!_systemCa.isFinished()) emit systemCaSettled();  // those waiting for the store end soon after
  _http->cancelAll();
  _http->deleteLater();
}

void ApiClient::_loadPreferred() {
  if (_preferenceLoaded) return;
  // Marked before the attempt, so preferences that can't be opened are not tried again on each
  // request.
  _preferenceLoaded = true;
  const std::shared_ptr<QSettings> preferences = openPreferences();
  if (!preferences) return;
  // A missing address, or one this build no longer lists, gives -1 and leaves the primary endpoint
  // preferred.
  const qsizetype index = _bases.indexOf(preferences->value(apiBaseKey).toString());
  if (index >= 0) _preferredIndex = static_cast<int>(index);
}

void ApiClient::_savePreferred(const QString& base) {
  if (const std::shared_ptr<QSettings> preferences = openPreferences()) {
    preferences->setValue(apiBaseKey, base);  // written when the handle goes; failures are of no use
  }
}

// Tries up to three endpoints, starting with the preferred one and wrapping round: while
// `_preferredIndex` stays 1, the order is 1, 2, 0. Any HTTP answer ends the search, whatever its
// status, because it proves that the endpoint can be reached.
QCoro::Task<HttpResponse> ApiClient::_exchange(QByteArray method, QString path, HttpHeaders headers,
                                               QByteArray body) {
  _loadPreferred();
  static const QList<QByteArray> methods = {GET, POST, PATCH, DELETE};
  if (!methods.contains(method)) {
    throw std::invalid_argument("Неизвестный метод " + method.toStdString());
  }
  // Obtained once for all attempts and outside the try block, so a CA store that can't be read
  // fails the call at once instead of going through the mirrors.
  const QSslConfiguration tls = co_await _trust();
  std::exception_ptr lastFailure;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Read afresh: another request may have moved the preference while this one waited.
    const int index = (attempt + _preferredIndex) % 3;
    const QString base = _bases[index];
    try {
      // Built anew for each attempt, since `send` is given the request by move; the headers and
      // the body are copied for the next round.
      HttpRequest request{.method = method, .url = QUrl(base + path), .headers = headers, .body = body};
      // `_network()` is called again on each attempt because dispose may have run while the
      // coroutine was suspended.
      HttpResponse response = co_await _network().send(std::move(request), _limits, tls);
      // The endpoint that answered becomes the first choice for later requests and, through the
      // preferences, for later starts.
      if (index != _preferredIndex) {
        AppLog::add(QStringLiteral("api base -> ") + hostOf(base));
        _preferredIndex = index;
        _savePreferred(base);
      }
      if (response.status >= 500) {
        AppLog::add(
            QStringLiteral("api %1 %2 -> %3").arg(QString::fromLatin1(method), path).arg(response.status));
      }
      co_return response;
    } catch (const NetworkException& failure) {
      // Only an unreachable endpoint justifies trying the next one; other network failures go
      // straight to the caller.
      if (!failure.unreachable()) throw;
      AppLog::add(QStringLiteral("api ") + hostOf(base) + QStringLiteral(" unreachable: ") +
                  _describe(failure));
      lastFailure = std::current_exception();
    }
  }
  // Reached only after three unreachable attempts, so `lastFailure` is set; the caller sees the
  // failure of the last endpoint tried.
  std::rethrow_exception(lastFailure);
}

QCoro::Task<HttpResponse> ApiClient::_send(QByteArray method, QString path, std::optional<JsonObject> body) {
  HttpHeaders headers = {{"accept", jsonType}, {"accept-language", _language.toUtf8()}};
  QByteArray text;
  if (body) {
    headers.append({"content-type", jsonType + "; charset=utf-8"});
    text = toJson(*body);
  }
  // Read at the time of sending, which is how the repeat after a refresh picks up the new token
  // without any help from `_request`.
  if (_accessToken) headers.append({"authorization", "Bearer " + _accessToken->toUtf8()});
  co_return co_await _exchange(method, path, headers, text);
}

QCoro::Task<JsonObject> ApiClient::_request(QByteArray method, QString path, std::optional<JsonObject> body,
                                            bool retryOnUnauthorized) {
  HttpResponse response = co_await _send(method, path, body);
  if (response.status == 401 && retryOnUnauthorized) {
    // Repeated once at most: a second 401, or a refresh that failed, falls through to the
    // ApiException below.
    if (co_await refreshSession()) response = co_await _send(method, path, body);
  }
  if (isSuccess(response.status)) {
    // A success without a body, such as a 204, counts as an empty object. A success whose body
    // isn't a JSON object throws FormatException, unlike an error answer.
    co_return response.body.isEmpty() ? JsonObject{} : parseJsonObject(response.body);
  }
  // An error answer stays an ApiException with its status even when a proxy put a page of its own
  // in the body; only the backend's own error object contributes the code and the message.
  JsonObject answer;
  try {
    if (!response.body.isEmpty()) answer = parseJsonObject(response.body);
  } catch (const FormatException&) {
  }
  // If the body was empty or unreadable, `answer` is still an empty object and both lookups find
  // nothing: a 502 with an HTML page gives the code "error" and the message "HTTP 502".
  const JsonValue* error = answer.find(u"error");
  const JsonValue* message = answer.find(u"message");
  throw ApiException(
      response.status, error && error->asString() ? *error->asString() : QStringLiteral("error"),
      message && message->asString() ? *message->asString() : QStringLiteral("HTTP %1").arg(response.status));
}

QCoro::Task<bool> ApiClient::refreshSession() {
  // Later callers wait for the running refresh and take over its result. A second request in
  // parallel would send the same refresh token, which the first one is about to replace.
  if (_refreshInFlight) co_return co_await qCoro(this, &ApiClient::refreshFinished);
  _refreshInFlight = true;
  const bool renewed = co_await _doRefresh();
  // Cleared before the signal, so that a resumed caller which needs another refresh starts one
  // instead of waiting for a signal already sent.
  _refreshInFlight = false;
  emit refreshFinished(renewed);
  co_return renewed;
}

// Returns false rather than throwing a std::exception, so that `refreshSession` gets to clear its
// flag and wake the waiting callers.
QCoro::Task<bool> ApiClient::_doRefresh() {
  try {
    const std::optional<QString> refreshToken = co_await _store.refreshToken();
    if (!refreshToken) co_return false;
    const HttpHeaders headers = {{"content-type", jsonType}};
    const QByteArray body = toJson(JsonObject{{QStringLiteral("refreshToken"), *refreshToken}});
    // Sent through `_exchange`, not `_request`: a 401 to this very request must not start a
    // refresh, which would wait for itself.
    const HttpResponse response = co_await _exchange(POST, paths::refresh, headers, body);
    if (response.status == 200) {
      const JsonObject answer = parseJsonObject(response.body);
      const RecordReader read(answer, QStringLiteral("refresh answer"));
      // Both tokens are read before either is kept, so an answer that lacks one leaves the old
      // pair in place.
      const QString accessToken = read.requiredString(u"accessToken");
      const QString newRefreshToken = read.requiredString(u"refreshToken");
      _accessToken = accessToken;
      co_await _store.setRefreshToken(newRefreshToken);
      co_return true;
    }
    // The backend refused the refresh token itself, so the session is over. Other statuses, such
    // as 500, say nothing about the token and leave it stored.
    if (response.status == 401 || response.status == 403) {
      co_await _store.setRefreshToken(std::nullopt);
      _accessToken.reset();
      if (_sessionLost) _sessionLost();
    }
  } catch (const std::exception&) {
    // Nothing more changes: the refresh token stays for a later attempt.
  }
  co_return false;
}

QCoro::Task<void> ApiClient::loginWithAccessKey(const QString& accessKey) {
  const JsonObject body{{QStringLiteral("accessKey"), accessKey}};
  // No refresh on 401 here: it is an answer about the access key, and the caller must get it as an
  // ApiException.
  const JsonObject answer = co_await _request(POST, paths::authKey, body, false);
  const RecordReader read(answer, QStringLiteral("sign-in answer"));
  const QString accessToken = read.requiredString(u"accessToken");
  const QString refreshToken = read.requiredString(u"refreshToken");
  _accessToken = accessToken;
  co_await _store.setRefreshToken(refreshToken);
}

QCoro::Task<void> ApiClient::requestAccess(const QString& email) {
  const JsonObject body{{QStringLiteral("email"), email}};
  co_await _request(POST, paths::requestAccess, body, false);
}

QCoro::Task<void> ApiClient::logout() {
  const std::optional<QString> refreshToken = co_await _store.refreshToken();
  // The failure is kept and rethrown at the end because C++ allows no co_await inside a catch
  // block, and the local session must be cleared first.
  std::exception_ptr failure;
  if (refreshToken) {
    try {
      const JsonObject body{{QStringLiteral("refreshToken"), *refreshToken}};
      // An error status is ignored, since the local sign-out goes ahead anyway. Other failures are
      // reported, but only after the tokens are gone.
      co_await _request(POST, paths::logout, body);
    } catch (const ApiException&) {
    } catch (...) {
      failure = std::current_exception();
    }
  }
  _accessToken.reset();
  co_await _store.deleteAll();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<Account> ApiClient::me() { co_return Account::fromJson(co_await _request(GET, paths::me)); }

QCoro::Task<JsonObject> ApiClient::updateLocale(const QString& language) {
  const JsonObject body{{QStringLiteral("locale"), language}};
  co_return co_await _request(PATCH, paths::me, body);
}

QCoro::Task<void> ApiClient::deleteAccount() {
  // Unlike `logout`, a failure here leaves the tokens in place: the account still counts as
  // existing until the backend confirms its deletion.
  co_await _request(DELETE, paths::account);
  _accessToken.reset();
  co_await _store.deleteAll();
}

QCoro::Task<std::vector<Device>> ApiClient::devices() {
  const JsonObject answer = co_await _request(GET, paths::devices);
  const RecordReader read(answer, QStringLiteral("device list"));
  std::vector<Device> devices;
  for (const JsonValue& element : read.requiredArray(u"devices")) {
    const JsonObject* device = element.asObject();
    // One element that isn't an object fails the whole list; it is not skipped.
    if (!device) read.fail(u"devices", QStringLiteral("must hold objects only"));
    devices.push_back(Device::fromJson(*device));
  }
  co_return devices;
}

QCoro::Task<std::pair<Device, std::optional<QString>>> ApiClient::createDevice(const QString& name,
                                                                               const QString& wgPublicKey) {
  // The body is complete before the first suspension, so the caller's strings, held only by
  // reference, need not outlive it. The other calls with reference parameters build their paths
  // and bodies first for the same reason.
  const JsonObject body{{QStringLiteral("name"), name},
                        {QStringLiteral("platform"), QString::fromLatin1(devicePlatform())},
                        {QStringLiteral("wgPublicKey"), wgPublicKey}};
  const JsonObject answer = co_await _request(POST, paths::devices, body);
  const RecordReader read(answer, QStringLiteral("device creation answer"));
  co_return std::pair{Device::fromJson(read.requiredObject(u"device")), read.optionalString(u"privateKey")};
}

QCoro::Task<JsonObject> ApiClient::renameDevice(const QString& id, const QString& name) {
  const QString path = api_paths::device(id);
  const JsonObject body{{QStringLiteral("name"), name}};
  co_return co_await _request(PATCH, path, body);
}

QCoro::Task<JsonObject> ApiClient::deleteDevice(const QString& id) {
  const QString path = api_paths::device(id);
  co_return co_await _request(DELETE, path);
}

// Error statuses are ignored, but other exceptions, such as network failures, still reach the
// caller. A 401 goes through the usual refresh first.
QCoro::Task<void> ApiClient::heartbeat(const QString& deviceId) {
  try {
    const QString path = api_paths::heartbeat(deviceId);
    co_await _request(POST, path);
  } catch (const ApiException&) {
  }
}

QCoro::Task<DeviceConfig> ApiClient::deviceConfig(const QString& deviceId, const QString& nodeCode) {
  const QString path = api_paths::deviceConfig(deviceId, nodeCode);
  co_return DeviceConfig::fromJson(co_await _request(GET, path));
}

QCoro::Task<NodeList> ApiClient::nodes() {
  co_return NodeList::fromJson(co_await _request(GET, paths::nodes));
}

QCoro::Task<QString> ApiClient::sendReport(const std::optional<QString>& deviceId, const QStringList& log,
                                           const QString& message, const JsonObject& meta) {
  JsonObject body{{QStringLiteral("message"), message}};
  // Without a device the field is left out altogether, not sent as null.
  if (deviceId) body.insert(QStringLiteral("deviceId"), *deviceId);
  body.insert(QStringLiteral("meta"), meta);
  JsonArray lines;
  for (const QString& line : log) lines.emplace_back(line);
  body.insert(QStringLiteral("log"), std::move(lines));
  const JsonObject answer = co_await _request(POST, paths::reports, body);
  co_return RecordReader(answer, QStringLiteral("report answer")).optionalString(u"message", QString());
}

// Sends neither the access token nor a language, and has no fallback to a mirror and no refresh: a
// network failure or any status other than 200 goes directly to the caller.
QCoro::Task<SeenAddress> ApiClient::whoami() {
  // Always the primary endpoint: the question is how the backend itself sees this computer.
  HttpRequest request{
      .method = GET, .url = QUrl(_bases[0] + paths::ip), .headers = {{"accept", jsonType}}, .body = {}};
  // Awaited before `_network()` is called, so a dispose during the wait is noticed before the HTTP
  // client is touched.
  const QSslConfiguration tls = co_await _trust();
  const HttpResponse response = co_await _network().send(std::move(request), _limits, tls);
  if (response.status != 200) {
    throw ApiException(response.status, QStringLiteral("error"),
                       QStringLiteral("HTTP %1").arg(response.status));
  }
  co_return SeenAddress::fromJson(parseJsonObject(response.body));
}

}  // namespace velmo::client
