/*
 * Writes a request as HTTP/1.1 bytes and runs it as a coroutine around one HttpExchange. send()
 * creates the exchange as a child of the client, starts it, waits for its finished signal and
 * returns its result or throws its failure. cancelAll() reaches the running exchanges through that
 * same parent link.
 */
#include "client/lib/core/api/http_attempt.hpp"

#include <qcoro/qcorosignal.h>
#include <QPointer>
#include <memory>

#include "client/lib/core/api/http_exchange.hpp"

namespace velmo::client {

namespace {

// The coroutine may be resumed from inside the exchange's own finished signal, so the exchange is
// deleted later, not on the spot. The QPointer is null if the client already destroyed it.
struct LaterDeleter {
  void operator()(QPointer<HttpExchange>* exchange) const {
    if (*exchange) (*exchange)->deleteLater();
    delete exchange;
  }
};

// QUrl gives an IPv6 host without brackets, so they are put back, and the scheme's default port is
// left out. Port 8443 on ::1 gives "[::1]:8443"; https with port 443 gives the bare host.
QByteArray hostHeader(const QUrl& url) {
  QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
  if (host.contains(':')) host = '[' + host + ']';
  const int defaultPort = url.scheme() == u"https" ? 443 : 80;
  if (url.port() != -1 && url.port() != defaultPort) host += ':' + QByteArray::number(url.port());
  return host;
}

// POST, PATCH and PUT announce even an empty body, as "content-length: 0".
bool sendsBody(const HttpRequest& request) {
  return !request.body.isEmpty() || request.method == "POST" || request.method == "PATCH" ||
         request.method == "PUT";
}

}  // namespace

QByteArray httpRequestBytes(const HttpRequest& request) {
  QByteArray target = request.url.path(QUrl::FullyEncoded).toUtf8();
  if (target.isEmpty()) target = "/";
  if (request.url.hasQuery()) target += '?' + request.url.query(QUrl::FullyEncoded).toUtf8();
  QByteArray bytes = request.method + ' ' + target + " HTTP/1.1\r\nhost: " + hostHeader(request.url) + "\r\n";
  for (const auto& [name, value] : request.headers) bytes += name + ": " + value + "\r\n";
  if (sendsBody(request)) bytes += "content-length: " + QByteArray::number(request.body.size()) + "\r\n";
  bytes += "\r\n";
  bytes += request.body;
  return bytes;
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request, HttpLimits limits, QSslConfiguration tls) {
  auto* exchange = new HttpExchange(std::move(request), limits, std::move(tls), this);
  // The client may be gone (and its exchanges with it) by the time this frame ends.
  const std::unique_ptr<QPointer<HttpExchange>, LaterDeleter> owner(new QPointer<HttpExchange>(exchange));
  exchange->start();
  // start() can fail at once, for instance on an unsupported scheme. The signal has then already
  // been emitted, and waiting for it would never end.
  if (!exchange->done()) co_await qCoro(exchange, &HttpExchange::finished);
  co_return exchange->result();
}

void HttpClient::cancelAll() {
  // Finished exchanges still waiting for deletion are found too; cancel() does nothing on them.
  for (HttpExchange* exchange : findChildren<HttpExchange*>(Qt::FindDirectChildrenOnly)) exchange->cancel();
}

}  // namespace velmo::client
