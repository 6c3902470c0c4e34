#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QString>
#include <QThread>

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
    // The request is the connection itself; no message is read.
    connect(&_server, &QLocalServer::newConnection, this, [this] {
      while (QLocalSocket* socket = _server.nextPendingConnection()) {
        socket->disconnectFromServer();
        socket->deleteLater();
        emit forwardRequested();
      }
    });
  }

 private:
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
