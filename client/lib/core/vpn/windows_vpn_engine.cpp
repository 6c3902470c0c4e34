/*
 * Keeps one last known status in step with the service. Start calls set connecting at once, post
 * the command and then read the status back; timers read it as well, the fast one only while a
 * tunnel goes up or down. Coroutines overlap at each co_await, so an epoch counter discards reads
 * that a command has overtaken, and QPointer guards keep a resumed coroutine off a destroyed
 * engine. Every status change passes through _emit, which announces nothing after dispose.
 */
#include "client/lib/core/vpn/windows_vpn_engine.hpp"

#include <QFile>
#include <QPointer>
#include <cmath>

#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/api/json.hpp"

namespace velmo::client {
namespace {

std::optional<QByteArray> readToken(const std::filesystem::path& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Trimming drops a final line break, which must not end up inside the header value.
  return QString::fromUtf8(file.readAll()).trimmed().toUtf8();
}

// A counter of the status answer: a missing or null value is 0, anything but a number fails the poll.
std::int64_t counter(const JsonObject& status, QStringView key) {
  const JsonValue* value = status.find(key);
  if (!value || value->isNull()) return 0;
  const JsonNumber* number = value->asNumber();
  if (!number) throw FormatException(QStringLiteral("status: \"%1\" is not a number").arg(key));
  if (number->integer) return *number->integer;
  // A number without an integer form is cut towards zero: 12.9 counts as 12.
  return static_cast<std::int64_t>(std::trunc(number->value));
}

// A value of the wrong type reads as nothing here, so unlike a bad counter it does not fail the
// poll.
std::optional<QString> text(const JsonObject& status, QStringView key) {
  const JsonValue* value = status.find(key);
  if (!value || !value->asString()) return std::nullopt;
  return *value->asString();
}

// A missing or unknown stage counts as disconnected; an empty optional equals none of the names.
VpnStage stageOf(const std::optional<QString>& stage) {
  if (stage == u"connecting") return VpnStage::connecting;
  if (stage == u"connected") return VpnStage::connected;
  if (stage == u"disconnecting") return VpnStage::disconnecting;
  if (stage == u"error") return VpnStage::error;
  return VpnStage::disconnected;
}

std::optional<VpnTransport> transportOf(const std::optional<QString>& transport) {
  if (transport == u"wireguard") return VpnTransport::wireguard;
  if (transport == u"xray") return VpnTransport::xray;
  return std::nullopt;
}

}  // namespace

WindowsVpnEngine::WindowsVpnEngine(std::filesystem::path tokenPath, QUrl base, QObject* parent)
    : VpnEngine(parent), _tokenPath(std::move(tokenPath)), _serviceBase(std::move(base)) {
  qRegisterMetaType<VpnStatus>();
  _poll.setInterval(pollInterval);
  connect(&_poll, &QTimer::timeout, this, [this] { _refresh(); });
  _poll.start();
  _busyPoll.setInterval(busyPollInterval);
  connect(&_busyPoll, &QTimer::timeout, this, [this] { _refresh(); });
  _refresh();
}

QCoro::Task<std::optional<HttpResponse>> WindowsVpnEngine::_send(QByteArray method, QString path,
                                                                 std::optional<JsonObject> body) {
  QPointer<WindowsVpnEngine> alive(this);
  for (int attempt = 1;; ++attempt) {
    // The token stays cached between requests. When the file could not be read nothing is cached,
    // so the next request tries it again.
    if (!_token) {
      _token = readToken(_tokenPath);
      if (!_token) co_return std::nullopt;
    }
    // Built anew on each pass, because sending moves it away and a retry needs the new token in
    // its header.
    HttpRequest request{
        method, _serviceBase.resolved(QUrl(path)), {{"authorization", "Bearer " + *_token}}, {}};
    if (method == "POST") {
      request.body = body ? toJson(*body) : QByteArray("{}");
      if (body) request.headers.append(std::pair<QByteArray, QByteArray>("content-type", "application/json"));
    }
    HttpResponse response;
    try {
      response = co_await _http.send(std::move(request), HttpLimits{answerLimit, answerLimit, 1 << 20}, {});
    } catch (const NetworkException&) {
      co_return std::nullopt;
    } catch (const FormatException&) {  // an answer over the size cap is as good as none
      co_return std::nullopt;
    }
    if (!alive) co_return std::nullopt;
    // A 401 first means the service restarted with a new token: read the file again, once.
    if (response.status == 401 && attempt == 1) {
      _token.reset();
      continue;
    }
    co_return response;
  }
}

// Only a 202 counts as accepted; any other status, or no answer, publishes the service_unavailable
// error.
QCoro::Task<> WindowsVpnEngine::_command(QString path, std::optional<JsonObject> body) {
  QPointer<WindowsVpnEngine> alive(this);
  // If the epoch is 4, a poll already under way finds 5 or 6 when it returns and is dropped; one
  // begun during the command starts at 5 and is dropped once the answer makes it 6.
  ++_commandEpoch;
  const std::optional<HttpResponse> answer = co_await _send("POST", std::move(path), std::move(body));
  if (!alive) co_return;
  ++_commandEpoch;
  if (!answer || answer->status != 202) {
    _serviceUnavailable();
    co_return;
  }
  // Runs after the second increment, so this read starts from the current epoch and can be
  // published.
  co_await _refresh();
}

QCoro::Task<> WindowsVpnEngine::_refresh() {
  QPointer<WindowsVpnEngine> alive(this);
  const quint64 epoch = _commandEpoch;
  const std::optional<HttpResponse> answer = co_await _send("GET", QStringLiteral("/v1/status"));
  // A failed poll keeps the last status; only commands and the permission check turn a missing
  // answer into an error.
  if (!alive || !answer || answer->status != 200) co_return;
  // Polls overlap: one sent before a start can come back after it, with the stage the start replaced.
  if (epoch != _commandEpoch) co_return;
  VpnStatus status;
  try {
    const JsonObject body = parseJsonObject(answer->body);
    // Both counters are parsed before the assignment, so a bad one leaves the previous pair whole.
    _lastStats = VpnStats{counter(body, u"bytesIn"), counter(body, u"bytesOut")};
    status.stage = stageOf(text(body, u"stage"));
    status.transport = transportOf(text(body, u"transport"));
    status.nodeCode = text(body, u"nodeCode");
    status.error = text(body, u"error");
    // An empty error text equals no error, so it does not count as a change.
    if (status.error && status.error->isEmpty()) status.error.reset();
  } catch (const FormatException&) {
    co_return;  // this poll fails; the next one runs as usual
  }
  _emit(std::move(status));
}

void WindowsVpnEngine::_serviceUnavailable() {
  _emit(VpnStatus{VpnStage::error, {}, {}, serviceUnavailableCode});
}

void WindowsVpnEngine::_emit(VpnStatus status) {
  const bool changed = status != _last;
  _last = status;
  const bool busy = status.stage == VpnStage::connecting || status.stage == VpnStage::disconnecting;
  // Starting a timer that already runs would begin its 100 ms wait again.
  if (busy && !_disposed && !_busyPoll.isActive()) _busyPoll.start();
  if (!busy) _busyPoll.stop();
  if (!changed || _disposed) return;
  // Listeners hear of a change only after the step that made it has finished.
  QMetaObject::invokeMethod(
      this,
      [this, status] {
        // Tested again because dispose can run between queuing and delivery.
        if (!_disposed) emit statusChanged(status);
      },
      Qt::QueuedConnection);
}

// Asks the user nothing: permission is granted when the service answers the version request with
// 200.
QCoro::Task<bool> WindowsVpnEngine::requestPermission() {
  QPointer<WindowsVpnEngine> alive(this);
  const std::optional<HttpResponse> answer = co_await _send("GET", QStringLiteral("/v1/version"));
  if (!alive) co_return false;
  if (answer && answer->status == 200) co_return true;
  _serviceUnavailable();
  co_return false;
}

QCoro::Task<> WindowsVpnEngine::startWireGuard(WireGuardSpec spec) {
  // Set before the first wait, so currentStatus shows connecting and the fast poll runs before the
  // service has answered.
  _emit(VpnStatus{VpnStage::connecting, VpnTransport::wireguard, spec.nodeCode, {}});
  co_await _command(QStringLiteral("/v1/wireguard"), spec.toMap());
}

QCoro::Task<> WindowsVpnEngine::startXray(XraySpec spec) {
  _emit(VpnStatus{VpnStage::connecting, VpnTransport::xray, spec.nodeCode, {}});
  co_await _command(QStringLiteral("/v1/xray"), spec.toMap());
}

QCoro::Task<> WindowsVpnEngine::stop() { co_await _command(QStringLiteral("/v1/stop")); }

// Makes no request: these are the counters of the last poll that parsed, or nothing before the
// first.
QCoro::Task<std::optional<VpnStats>> WindowsVpnEngine::stats() { co_return _lastStats; }

QCoro::Task<> WindowsVpnEngine::dispose() {
  _poll.stop();
  _busyPoll.stop();
  // Set before the requests are cancelled, so a coroutine resumed by the cancellation can neither
  // announce a change nor restart the fast poll.
  _disposed = true;
  _http.cancelAll();
  co_return;
}

}  // namespace velmo::client
