#pragma once
// A plain-HTTP peer on loopback whose answers a test scripts: it keeps every request it read and answers
// each as its responder says, or holds it until release(). Answers close their connection.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <optional>
#include <utility>

namespace velmo::client::testing {

class ScriptedPeer : public QObject {
 public:
  ScriptedPeer();

  [[nodiscard]] QString base() const;
  // Gives the answer to a request, or none to hold it until release().
  using Responder = std::function<std::optional<QByteArray>(const QByteArray& request)>;

  void answer(QByteArray bytes);
  void respond(Responder responder) { _responder = std::move(responder); }
  [[nodiscard]] const QList<QByteArray>& requests() const { return _requests; }
  // How many requests began with `start` ("POST /v1/auth/refresh").
  [[nodiscard]] qsizetype count(const QByteArray& start) const;
  [[nodiscard]] qsizetype held() const { return _held.size(); }
  void release();

 private:
  void serve(QTcpSocket* socket);
  void reply(QTcpSocket* socket, const QByteArray& request);

  QTcpServer _server;
  Responder _responder;
  QList<std::pair<QPointer<QTcpSocket>, QByteArray>> _held;
  QList<QByteArray> _requests;
  QHash<QTcpSocket*, QByteArray> _buffers;
};

// A whole answer with a JSON content type; `extraHeaders` are lines ending in CRLF.
[[nodiscard]] QByteArray response(int status, const QByteArray& body, const QByteArray& extraHeaders = {});

}  // namespace velmo::client::testing
