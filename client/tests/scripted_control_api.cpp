/*
 * Serves scripted HTTP answers on a loopback port and records what was asked. Each connection has
 * its own buffer, from whose front takeRequest() cuts complete requests. serve() records each one,
 * checks its bearer token, looks its path up in _scripts, and sends the answer at once or after
 * the path's delay. The connection is left open afterwards, so one socket can carry several
 * requests.
 */
#include "client/tests/scripted_control_api.hpp"

#include <QTcpSocket>
#include <QTimer>

namespace velmo::client::testing {
namespace {

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

// One complete request at the front of `buffer`, or nothing yet.
std::optional<RecordedRequest> takeRequest(QByteArray& buffer) {
  // Until the blank line and the whole body are in, the buffer stays untouched, so a request split
  // over several reads is parsed again from its start.
  const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
  if (headerEnd < 0) return std::nullopt;
  const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
  // Splitting at the line feed leaves a carriage return, which trimmed() removes. value() gives an
  // empty array for a missing part where indexing would be out of range.
  const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
  RecordedRequest request{requestLine.value(0), requestLine.value(1), {}, {}};
  qsizetype length = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon < 0) continue;
    const QByteArray name = lines[i].left(colon).trimmed().toLower();
    const QByteArray value = lines[i].mid(colon + 1).trimmed();
    request.headers.append({name, value});
    if (name == "content-length") length = value.toLongLong();
  }
  // With the blank line found at 60 and a Content-Length of 10, the request takes 60 + 4 + 10 = 74
  // bytes. Of 80 buffered bytes, the last 6 stay as the start of the next request.
  if (buffer.size() < headerEnd + 4 + length) return std::nullopt;
  request.body = buffer.mid(headerEnd + 4, length);
  buffer.remove(0, headerEnd + 4 + length);
  return request;
}

}  // namespace

// Names are stored in lower case and compared exactly, so `name` must be lower case too. The first
// of repeated headers wins; hasHeader() tells a missing header from an empty one.
QByteArray RecordedRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const {
  for (const auto& header : headers)
    if (header.first == name) return true;
  return false;
}

ScriptedControlApi::ScriptedControlApi(QObject* parent) : QObject(parent) {
  // Port 0 lets the system pick a free port, which base() reads back.
  if (!_server.listen(QHostAddress::LocalHost, 0))
    qFatal("scripted control API: %s", qPrintable(_server.errorString()));
  connect(&_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = _server.nextPendingConnection()) serve(socket);
  });
}

QUrl ScriptedControlApi::base() const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()));
}

void ScriptedControlApi::answer(const QByteArray& path,
                                std::function<ScriptedAnswer(const RecordedRequest&)> script) {
  _scripts.insert(path, std::move(script));
}

void ScriptedControlApi::answer(const QByteArray& path, ScriptedAnswer fixed) {
  answer(path, [fixed](const RecordedRequest&) { return fixed; });
}

ScriptedAnswer ScriptedControlApi::status(const QByteArray& members) { return {200, "{" + members + "}"}; }

QList<RecordedRequest> ScriptedControlApi::requestsTo(const QByteArray& path) const {
  QList<RecordedRequest> matching;
  for (const RecordedRequest& request : _requests)
    if (request.path == path) matching.append(request);
  return matching;
}

void ScriptedControlApi::serve(QTcpSocket* socket) {
  // Shared with the readyRead handler, which keeps the buffer alive between reads for as long as
  // the socket exists.
  auto buffer = std::make_shared<QByteArray>();
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
    buffer->append(socket->readAll());
    while (std::optional<RecordedRequest> request = takeRequest(*buffer)) {
      _requests.append(*request);
      ScriptedAnswer answer{404, {}};
      // The token is checked before the path, so a request with the wrong token gets 401 even
      // where no script exists.
      if (request->header("authorization") != "Bearer " + _token)
        answer = {401, {}};
      else if (auto script = _scripts.constFind(request->path); script != _scripts.constEnd())
        answer = (*script)(*request);
      const QByteArray bytes =
          "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason(answer.status) +
          "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
          "\r\n\r\n" + answer.body;
      // The socket is the timer's context object, so a delayed answer is dropped if the socket is
      // deleted first. requestServed doesn't wait for the delay.
      if (const int delay = _delays.value(request->path); delay > 0)
        QTimer::singleShot(delay, socket, [socket, bytes] { socket->write(bytes); });
      else
        socket->write(bytes);
      emit requestServed(*request);
    }
  });
}

}  // namespace velmo::client::testing
