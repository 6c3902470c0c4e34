#pragma once
// The state of one request of HttpClient: its socket, its two timers and the response read so far.

#include <QObject>
#include <QSslSocket>
#include <QTimer>
#include <exception>

#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/api/http_attempt.hpp"
#include "client/lib/core/api/http_response_parser.hpp"

namespace velmo::client {

class HttpExchange : public QObject {
  Q_OBJECT

 public:
  HttpExchange(HttpRequest request, HttpLimits limits, QSslConfiguration tls, QObject* parent);

  void start();
  void cancel();
  [[nodiscard]] bool done() const { return _done; }
  // The response, or the failure thrown.
  [[nodiscard]] HttpResponse result() const;

 signals:
  void finished();

 private:
  void sendRequest();
  void readAnswer();
  void connectionClosed();
  void socketFailed(QAbstractSocket::SocketError error);
  void parsed(HttpResponseParser::State state);
  void fail(std::exception_ptr failure);
  void fail(NetworkException::Kind kind, const QString& text);
  void finish();

  HttpRequest _request;
  HttpLimits _limits;
  QSslConfiguration _tls;
  QSslSocket* _socket = nullptr;
  QTimer _connectTimer;
  QTimer _answerTimer;
  HttpResponseParser _parser;
  bool _requestSent = false;
  bool _done = false;
  std::exception_ptr _failure;
};

}  // namespace velmo::client
