#include "client/lib/core/api/http_attempt.hpp"

#include <qcoro/qcoronetworkreply.h>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include "client/lib/core/api/api_errors.hpp"

namespace velmo::client {

namespace {

using Kind = NetworkException::Kind;

Kind classify(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
      return Kind::tls;
    case QNetworkReply::TimeoutError:
      return Kind::timeout;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
      return Kind::http;
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::NoError:
      return Kind::other;
    default:
      break;
  }
  // Connection refused, host not found, network failures and the proxy errors.
  return error < QNetworkReply::ContentAccessDenied ? Kind::socket : Kind::http;
}

// Errors that mean the answer did not arrive whole even when a status line was read.
bool brokeTransfer(QNetworkReply::NetworkError error) {
  return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
         error == QNetworkReply::ProtocolFailure;
}

struct ReplyDeleter {
  void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

}  // namespace

QCoro::Task<HttpResponse> sendHttp(QNetworkAccessManager& network, HttpRequest request, HttpLimits limits,
                                   QSslConfiguration tls) {
  QNetworkRequest networkRequest(request.url);
  for (const auto& [name, value] : request.headers) networkRequest.setRawHeader(name, value);
  // Following a redirect would carry the token to wherever the answer points.
  networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                              QNetworkRequest::ManualRedirectPolicy);
  networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  networkRequest.setSslConfiguration(tls);

  std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
      network.sendCustomRequest(networkRequest, request.method, request.body));
  QNetworkReply* raw = reply.get();

  enum class Stop { none, connectLimit, answerLimit, tooLarge };
  auto stop = std::make_shared<Stop>(Stop::none);
  auto abortWith = [raw, stop](Stop why) {
    if (*stop == Stop::none) *stop = why;
    raw->abort();
  };

  QTimer connectTimer;
  connectTimer.setSingleShot(true);
  QObject::connect(&connectTimer, &QTimer::timeout, raw, [abortWith] { abortWith(Stop::connectLimit); });
  // Once the request is on the wire (TCP and TLS done, or a kept-alive connection reused) only the
  // answer limit applies.
  QObject::connect(raw, &QNetworkReply::requestSent, &connectTimer, &QTimer::stop);
  QObject::connect(raw, &QNetworkReply::encrypted, &connectTimer, &QTimer::stop);
  QObject::connect(raw, &QNetworkReply::metaDataChanged, &connectTimer, &QTimer::stop);
  connectTimer.start(limits.connect);

  QTimer answerTimer;
  answerTimer.setSingleShot(true);
  QObject::connect(&answerTimer, &QTimer::timeout, raw, [abortWith] { abortWith(Stop::answerLimit); });
  answerTimer.start(limits.answer);

  QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [abortWith, limits](qint64 received, qint64) {
    if (received > limits.maxBodyBytes) abortWith(Stop::tooLarge);
  });

  co_await qCoro(raw).waitForFinished();
  connectTimer.stop();
  answerTimer.stop();

  switch (*stop) {
    case Stop::connectLimit:
      throw NetworkException(Kind::timeout,
                             QStringLiteral("no connection within %1 ms").arg(limits.connect.count()));
    case Stop::answerLimit:
      throw NetworkException(Kind::timeout,
                             QStringLiteral("no complete answer within %1 ms").arg(limits.answer.count()));
    case Stop::tooLarge:
      throw FormatException(QStringLiteral("answer body larger than %1 bytes").arg(limits.maxBodyBytes));
    case Stop::none:
      break;
  }

  const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QNetworkReply::NetworkError error = raw->error();
  if (!status.isValid() || brokeTransfer(error)) {
    throw NetworkException(classify(error), raw->errorString());
  }
  HttpResponse response{.status = status.toInt(), .body = raw->readAll()};
  if (response.body.size() > limits.maxBodyBytes) {
    throw FormatException(QStringLiteral("answer body larger than %1 bytes").arg(limits.maxBodyBytes));
  }
  co_return response;
}

}  // namespace velmo::client
