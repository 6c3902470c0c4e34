#pragma once
// What the client-side programs in the lab world (lab/world/world.sh) share: the commands they run, the
// backend's admin commands, the world's switches, a node learning the device as its peer, and the
// service under test. Run by tests/e2e/lab_world_e2e.sh, which sets the environment named here.

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryFile>
#include <memory>
#include <stdexcept>

namespace velmo::client::lab_world {

using namespace Qt::Literals::StringLiterals;

inline QString environment(const char* name) { return qEnvironmentVariable(name); }

// Runs a command and gives its standard output; an exit code other than 0 throws.
inline QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0)
    throw std::runtime_error((program + u' ' + arguments.join(u' ') + QStringLiteral(": ") +
                              QString::fromUtf8(process.readAllStandardError()))
                                 .toStdString());
  return QString::fromUtf8(process.readAllStandardOutput());
}

inline QString admin(QStringList arguments) {
  arguments.insert(1, QStringLiteral("--state=") + environment("WORLD_STATE"));
  return run(environment("VELMO_BACKEND_EXE"), arguments).trimmed();
}

inline QStringList apiBases() { return environment("WORLD_APIS").split(u' '); }

inline QString world(const QStringList& arguments) { return run(environment("WORLD_SCRIPT"), arguments); }

// The device of this run as a peer of <node>'s WireGuard interface, as the backend tells nodes.
// Gives the device's VLESS id, which the proxy nodes are started with.
inline QString addPeer(const QString& code, const QString& ns, const QString& device) {
  const QStringList peer = admin({"node-peers", "--code", code}).section(u'\n', 0, 0).split(u'\t');
  if (peer.size() != 4) throw std::runtime_error("node-peers: " + peer.join(u' ').toStdString());
  QTemporaryFile presharedKey;
  if (!presharedKey.open()) throw std::runtime_error("no temporary file");
  presharedKey.write(peer[1].toUtf8());
  presharedKey.close();
  run("ip", {"netns", "exec", ns, "wg", "set", device, "peer", peer[0], "preshared-key",
             presharedKey.fileName(), "allowed-ips", peer[2]});
  return peer[3];
}

// The service in debug mode. The proxy core's channel check downloads from the backend, whose
// certificate comes from the lab CA.
inline std::unique_ptr<QProcess> startService() {
  auto service = std::make_unique<QProcess>();
  service->setProcessChannelMode(QProcess::ForwardedChannels);
  QProcessEnvironment serviceEnvironment = QProcessEnvironment::systemEnvironment();
  serviceEnvironment.insert("SSL_CERT_FILE", environment("WORLD_STATE") + "/ca.pem");
  service->setProcessEnvironment(serviceEnvironment);
  service->start(environment("VELMO_SERVICE_EXE"), {"debug"});
  return service;
}

}  // namespace velmo::client::lab_world
