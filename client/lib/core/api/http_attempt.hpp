#pragma once
// One HTTP/1.1 request to one endpoint on a connection of its own, with the client's limits: a
// connect limit (TCP and TLS), a limit for the whole answer and a cap on the body size. The request
// carries exactly the headers given plus Host and, where there is a body, Content-Length: nothing
// of the HTTP stack's own (no user agent, no content codings, no languages). Failures are
// NetworkException (of an unreachable kind when the endpoint should be given up) or FormatException
// for a body over the cap.

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>
#include <chrono>
#include <utility>

namespace velmo::client {

struct HttpLimits {
  std::chrono::milliseconds connect{6000};
  std::chrono::milliseconds answer{15000};
  qint64 maxBodyBytes = 4 * 1024 * 1024;
};

struct HttpResponse {
  int status = 0;
  QByteArray body;
};

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
  QByteArray method;
  QUrl url;
  HttpHeaders headers;
  QByteArray body;
};

class HttpClient : public QObject {
  Q_OBJECT

 public:
  explicit HttpClient(QObject* parent = nullptr) : QObject(parent) {}

  // http:// or https:// (verified against `tls`'s CA certificates and the URL's host).
  QCoro::Task<HttpResponse> send(HttpRequest request, HttpLimits limits, QSslConfiguration tls);
  // Running requests end at once with a NetworkException that is not of an unreachable kind.
  void cancelAll();
};

// The request's bytes as they go on the wire.
[[nodiscard]] QByteArray httpRequestBytes(const HttpRequest& request);

}  // namespace velmo::client
