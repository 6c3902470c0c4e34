/*
 * Drives one request over a socket from connecting to the parsed answer, under two timers. Socket
 * signals lead to sendRequest(), then to readAnswer(), which feeds the parser, and parsed() acts
 * on the state it returns. Success, failure, timeout and cancelling all end in finish(), which
 * takes effect once and emits finished(). After that, result() gives the response or throws the
 * stored failure.
 */
#include "client/lib/core/api/http_exchange.hpp"

#include <QSslError>

namespace velmo::client {

namespace {

using Kind = NetworkException::Kind;

// Socket errors outside this group are sorted by socketFailed() into timeout, socket or http.
bool isTlsError(QAbstractSocket::SocketError error) {
  return error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError ||
         error == QAbstractSocket::SslInvalidUserDataError;
}

}  // namespace

HttpExchange::HttpExchange(HttpRequest request, HttpLimits limits, QSslConfiguration tls, QObject* parent)
    : QObject(parent),
      _request(std::move(request)),
      _limits(limits),
      _tls(std::move(tls)),
      _parser(limits.maxBodyBytes) {
  _connectTimer.setSingleShot(true);
  _answerTimer.setSingleShot(true);
  connect(&_connectTimer, &QTimer::timeout, this, [this] {
    fail(Kind::timeout, QStringLiteral("no connection within %1 ms").arg(_limits.connect.count()));
  });
  connect(&_answerTimer, &QTimer::timeout, this, [this] {
    fail(Kind::timeout, QStringLiteral("no complete answer within %1 ms").arg(_limits.answer.count()));
  });
}

void HttpExchange::start() {
  const QUrl& url = _request.url;
  const bool https = url.scheme() == u"https";
  if (!https && url.scheme() != u"http") {
    fail(Kind::other, QStringLiteral("unsupported URL \"%1\"").arg(url.toString()));
    return;
  }
  // The handlers are attached before connecting so that no signal is missed. For https, connected
  // only means that TCP is up, so the request waits for encrypted; for http, connected is enough.
  _socket = new QSslSocket(this);
  connect(_socket, &QSslSocket::connected, this, [this, https] {
    if (!https) sendRequest();
  });
  connect(_socket, &QSslSocket::encrypted, this, &HttpExchange::sendRequest);
  connect(_socket, &QSslSocket::readyRead, this, &HttpExchange::readAnswer);
  connect(_socket, &QSslSocket::disconnected, this, &HttpExchange::connectionClosed);
  connect(_socket, &QSslSocket::errorOccurred, this, &HttpExchange::socketFailed);
  // Both timers start together, so the answer limit includes the time spent connecting. With the
  // defaults, a connection that takes 5000 ms leaves 10000 ms for the answer.
  _connectTimer.start(_limits.connect);
  _answerTimer.start(_limits.answer);
  const auto port = static_cast<quint16>(url.port(https ? 443 : 80));
  if (https) {
    _socket->setSslConfiguration(_tls);
    _socket->connectToHostEncrypted(url.host(), port);
  } else {
    _socket->connectToHost(url.host(), port);
  }
}

void HttpExchange::cancel() { fail(Kind::other, QStringLiteral("request cancelled")); }

void HttpExchange::sendRequest() {
  if (_done || _requestSent) return;
  // Once the request is on its way only the answer limit applies.
  _connectTimer.stop();
  _requestSent = true;
  _socket->write(httpRequestBytes(_request));
}

void HttpExchange::readAnswer() {
  if (_done) return;
  parsed(_parser.feed(_socket->readAll()));
}

void HttpExchange::connectionClosed() {
  if (_done) return;
  // Bytes still in the socket are parsed before the parser hears of the end, or the tail of the
  // answer would be lost. They may complete the answer, hence the second check of _done.
  if (_socket->bytesAvailable() > 0) readAnswer();
  if (_done) return;
  if (!_requestSent) {
    fail(Kind::socket, QStringLiteral("connection closed before the request was sent"));
    return;
  }
  parsed(_parser.close());
}

void HttpExchange::socketFailed(QAbstractSocket::SocketError error) {
  if (_done) return;
  // A close by the peer is a regular way to end a body without a length, so the parser decides
  // whether the answer is whole. The disconnected signal may lead to the same handler; _done stops
  // a second pass.
  if (error == QAbstractSocket::RemoteHostClosedError) {
    connectionClosed();
    return;
  }
  // An answer that had arrived whole before the error still counts as a success.
  if (_socket->bytesAvailable() > 0) readAnswer();
  if (_done) return;
  QString text = _socket->errorString();
  if (isTlsError(error)) {
    for (const QSslError& problem : _socket->sslHandshakeErrors()) {
      text += QStringLiteral("; ") + problem.errorString();
    }
    fail(Kind::tls, text);
  } else if (error == QAbstractSocket::SocketTimeoutError) {
    fail(Kind::timeout, text);
  } else {
    // A reset after the request went out broke the answer; before it, the endpoint wasn't reached.
    fail(_requestSent ? Kind::http : Kind::socket, text);
  }
}

void HttpExchange::parsed(HttpResponseParser::State state) {
  switch (state) {
    case HttpResponseParser::State::reading:
      return;
    case HttpResponseParser::State::complete:
      finish();
      return;
    case HttpResponseParser::State::tooLarge:
      // The socket worked and the answer was refused for its size, so this is a FormatException
      // and not a NetworkException.
      fail(std::make_exception_ptr(
          FormatException(QStringLiteral("answer body larger than %1 bytes").arg(_limits.maxBodyBytes))));
      return;
    case HttpResponseParser::State::malformed:
      fail(Kind::http, QString::fromLatin1(_parser.problem()));
      return;
  }
}

void HttpExchange::fail(NetworkException::Kind kind, const QString& text) {
  fail(std::make_exception_ptr(NetworkException(kind, text)));
}

void HttpExchange::fail(std::exception_ptr failure) {
  if (_done) return;
  _failure = std::move(failure);
  finish();
}

// _done is set first so that nothing entered from here can finish again. The socket's signals are
// cut before abort(), which would otherwise call back into the handlers. The emit comes last
// because it can resume the waiting coroutine.
void HttpExchange::finish() {
  if (_done) return;
  _done = true;
  _connectTimer.stop();
  _answerTimer.stop();
  if (_socket) {
    _socket->disconnect(this);
    _socket->abort();
  }
  emit finished();
}

// Meaningful only once done() is true; before that it would give an unfinished status and body.
HttpResponse HttpExchange::result() const {
  if (_failure) std::rethrow_exception(_failure);
  return {.status = _parser.status(), .body = _parser.body()};
}

}  // namespace velmo::client
