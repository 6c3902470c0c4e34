/*
 * Answers plain HTTP on loopback, one request per connection. serve() gathers a socket's bytes in
 * _buffers until the request is whole, records it and passes it to reply(), which asks the
 * responder and either writes the answer and closes, or puts the request in _held. The responder
 * must be set before the first request arrives, since calling an empty std::function throws.
 */
#include "client/tests/scripted_peer.hpp"

#include <algorithm>

namespace velmo::client::testing {

ScriptedPeer::ScriptedPeer() {
  _server.listen(QHostAddress::LocalHost);
  connect(&_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
      connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
}

QString ScriptedPeer::base() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }

void ScriptedPeer::answer(QByteArray bytes) {
  _responder = [bytes](const QByteArray&) { return std::optional<QByteArray>(bytes); };
}

qsizetype ScriptedPeer::count(const QByteArray& start) const {
  return std::count_if(_requests.begin(), _requests.end(),
                       [&](const QByteArray& request) { return request.startsWith(start); });
}

void ScriptedPeer::release() {
  // The list is moved out first because reply() asks the responder again and may append to _held;
  // a request it still doesn't answer stays held. The guarded pointer is null for a socket deleted
  // meanwhile.
  auto held = std::move(_held);
  _held.clear();
  for (auto& [socket, request] : held) {
    if (socket) reply(socket, request);
  }
}

void ScriptedPeer::serve(QTcpSocket* socket) {
  QByteArray& buffer = _buffers[socket];
  buffer += socket->readAll();
  const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
  if (headerEnd < 0) return;
  qsizetype length = 0;
  for (const QByteArray& line : buffer.left(headerEnd).split('\n')) {
    if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
  }
  if (buffer.size() < headerEnd + 4 + length) return;
  const QByteArray request = buffer.left(headerEnd + 4 + length);
  _requests.append(request);
  // This ends the life of `buffer`, so `request` has to be a copy taken before it.
  _buffers.remove(socket);
  reply(socket, request);
}

void ScriptedPeer::reply(QTcpSocket* socket, const QByteArray& request) {
  const std::optional<QByteArray> answer = _responder(request);
  if (!answer) {
    _held.append({QPointer<QTcpSocket>(socket), request});
    return;
  }
  socket->write(*answer);
  // Closes only after the pending bytes are written, so the answer isn't cut short.
  socket->disconnectFromHost();
}

QByteArray response(int status, const QByteArray& body, const QByteArray& extraHeaders) {
  return "HTTP/1.1 " + QByteArray::number(status) +
         " X\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
         "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

}  // namespace velmo::client::testing
