#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QString>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

#include "host/forward_channel.hpp"
#include "host/host_log.hpp"
#include "host/session_runtime_linux.hpp"

namespace velmo::host {
namespace {

// The lock is held while this exists, so a socket file found here is one a crashed instance left behind.
QString socketPath() {
  auto path = sessionRuntimeFile("velmo-vpn-ui.socket");
  return path ? QString::fromStdString(path->string()) : QString();
}

// A token is short printable ASCII; anything else is not passed on to the compositor.
constexpr qsizetype kMaxTokenSize = 1024;

bool plausibleToken(const QByteArray& token) {
  return token.size() <= kMaxTokenSize &&
         std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 127; });
}

// The later start's token: what its launcher set in its environment.
QByteArray launchToken() {
  QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
  if (token.isEmpty()) token = qgetenv("DESKTOP_STARTUP_ID");
  return plausibleToken(token) ? token : QByteArray();
}

class LocalSocketChannel final : public ForwardChannel {
 public:
  LocalSocketChannel() {
    const QString path = socketPath();
    if (path.isEmpty()) return;
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    if (!_server.listen(path)) {
      qCWarning(hostLog).noquote() << "listen on" << path << "for later starts:" << _server.errorString();
      return;
    }
    connect(&_server, &QLocalServer::newConnection, this, [this] {
      while (QLocalSocket* socket = _server.nextPendingConnection()) take(socket);
    });
  }

 private:
  // The request is one line, the token (perhaps empty). A start that sends no line in time still counts
  // as a request, without a token.
  void take(QLocalSocket* socket) {
    auto answered = std::make_shared<bool>(false);
    auto answer = [this, socket, answered](const QByteArray& token) {
      if (std::exchange(*answered, true)) return;
      socket->disconnectFromServer();
      socket->deleteLater();
      emit forwardRequested(plausibleToken(token) ? token : QByteArray());
    };
    auto readToken = [socket, answer] {
      if (socket->canReadLine()) {
        answer(socket->readLine(kMaxTokenSize + 2).trimmed());
      } else if (socket->bytesAvailable() > kMaxTokenSize + 1) {
        answer({});
      }
    };
    connect(socket, &QLocalSocket::readyRead, socket, readToken);
    connect(socket, &QLocalSocket::disconnected, socket, [answer] { answer({}); });
    QTimer::singleShot(1000, socket, [answer] { answer({}); });
    readToken();  // what came with the connection
  }

  QLocalServer _server;
};

}  // namespace

std::unique_ptr<ForwardChannel> ForwardChannel::listen() { return std::make_unique<LocalSocketChannel>(); }

bool ForwardChannel::askRunningInstance() {
  const QString path = socketPath();
  if (path.isEmpty()) return false;
  // The running instance listens a moment after it takes the lock; a start in that moment tries again.
  constexpr int kAttempts = 20;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(500)) {
      socket.write(launchToken() + '\n');
      socket.waitForBytesWritten(500);
      // Waiting for the running instance to close the connection tells that it has taken the request.
      if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
      return true;
    }
    if (socket.error() != QLocalSocket::ServerNotFoundError &&
        socket.error() != QLocalSocket::ConnectionRefusedError) {
      qCWarning(hostLog).noquote() << "reach the running instance at" << path << ":" << socket.errorString();
      return false;
    }
    QThread::msleep(100);
  }
  return false;
}

}  // namespace velmo::host
