#pragma once
// One HTTP request to one endpoint with the client's limits: a connect limit, a limit for the whole
// answer and a cap on the body size. Failures are NetworkException (of an unreachable kind when the
// endpoint should be given up) or FormatException for a body over the cap.

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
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

QCoro::Task<HttpResponse> sendHttp(QNetworkAccessManager& network, HttpRequest request, HttpLimits limits,
                                   QSslConfiguration tls);

}  // namespace velmo::client
