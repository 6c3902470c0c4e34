/*
 * Runs real backend processes on loopback addresses for tests and controls them from outside.
 * start() launches them one by one on a shared state directory and learns each port from the
 * server's output. admin() then runs the same executable as a short-lived command on that
 * directory, which is how modes are set and access codes issued. LabBackendTest starts the servers
 * once in initTestCase and puts modes, preferences, log and secrets back before each test in init.
 */
#include "client/tests/lab_backend.hpp"

#include <sys/prctl.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <QUrl>
#include <csignal>
#include <stdexcept>

#include "client/lib/core/app_log.hpp"
#include "client/lib/core/preferences.hpp"
#include "client/tests/memory_secret_backend.hpp"

namespace velmo::client::testing {

namespace {
const QString executable = QStringLiteral(VELMO_LAB_BACKEND_EXE);
}

LabBackend::LabBackend() = default;

LabBackend::~LabBackend() {
  for (auto& server : _servers) {
    // A slot is still empty when start() gave up before reaching it.
    if (!server || server->state() == QProcess::NotRunning) continue;
    server->terminate();
    if (!server->waitForFinished(5000)) server->kill();
    // After kill() this waits for the process to be gone; if it had already finished, the call
    // returns at once.
    server->waitForFinished(5000);
  }
}

QString LabBackend::caFile() const { return _state.filePath("ca.pem"); }

QList<QSslCertificate> LabBackend::caCertificates() const {
  return QSslCertificate::fromPath(caFile(), QSsl::Pem);
}

QString LabBackend::start() {
  if (!_state.isValid()) return QStringLiteral("no temporary directory");
  // With the CA this build compiles in, so the build's own trust can be tried against the servers.
  const QString buildLabState = QStringLiteral(VELMO_BUILD_LAB_STATE);
  if (!buildLabState.isEmpty()) {
    for (const char* file : {"ca.pem", "ca-key.pem"}) {
      // QFile::copy does not overwrite, so a second start() on the same state directory would fail
      // here.
      if (!QFile::copy(QDir(buildLabState).filePath(file), _state.filePath(file))) {
        return QStringLiteral("can't copy the build's lab CA from ") + buildLabState;
      }
    }
  }
  // One after the other: the first start makes the CA and the server certificate the others use.
  for (std::size_t i = 0; i < _servers.size(); ++i) {
    // Stored in _servers only once it is ready. On an early return the QProcess destructor kills
    // the process.
    auto server = std::make_unique<QProcess>();
    server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The servers go with the test even when it dies without running destructors.
    server->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    server->start(executable,
                  {"serve", "--init", "--state", _state.path(), "--listen",
                   QStringLiteral("127.0.0.%1:0").arg(i + 1), "--san", "127.0.0.2", "--san", "127.0.0.3"});
    if (!server->waitForStarted(5000)) return executable + QStringLiteral(" did not start");
    const QDeadlineTimer deadline(15000);
    QString base;
    bool ready = false;
    while (!ready && !deadline.hasExpired()) {
      // Lines that are already buffered are taken first, because waitForReadyRead waits for new
      // data and would not report them.
      if (!server->canReadLine() && !server->waitForReadyRead(200)) {
        if (server->state() == QProcess::NotRunning)
          return QStringLiteral("velmo-lab-backend exited at start");
        continue;
      }
      const QString line = QString::fromUtf8(server->readLine()).trimmed();
      // "listening " is 10 characters long, so mid(10) leaves the address. It has to be printed
      // before "ready", which ends the loop.
      if (line.startsWith("listening ")) base = line.mid(10);
      ready = line == "ready";
    }
    if (!ready || base.isEmpty()) return QStringLiteral("velmo-lab-backend did not get ready");
    _ports[i] = QUrl(base).port();
    _bases << base;
    _servers[i] = std::move(server);
  }
  return {};
}

QString LabBackend::admin(QStringList arguments) const {
  QProcess command;
  // The option goes right after the subcommand, so arguments must not be empty: "issue-code
  // --email x" becomes "issue-code --state=... --email x".
  arguments.insert(1, QStringLiteral("--state=") + _state.path());
  command.start(executable, arguments);
  if (!command.waitForFinished(15000) || command.exitStatus() != QProcess::NormalExit ||
      command.exitCode() != 0) {
    throw std::runtime_error("velmo-lab-backend " + arguments.join(' ').toStdString() + ": " +
                             command.readAllStandardError().toStdString());
  }
  return QString::fromUtf8(command.readAllStandardOutput()).trimmed();
}

void LabBackend::setMode(int endpoint, const QString& mode) const {
  admin({"endpoint", "--port", QString::number(port(endpoint)), "--mode", mode});
}

void LabBackend::setAllModes(const QString& mode) const {
  for (int endpoint = 0; endpoint < 3; ++endpoint) setMode(endpoint, mode);
}

std::pair<QString, QString> LabBackendTest::account(const QStringList& options) {
  // The counter gives each call its own address, so accounts made by different tests do not
  // collide.
  const QString email = QStringLiteral("%1%2@example.com").arg(_emailPrefix).arg(++_accounts);
  return {email, _lab.admin(QStringList{"issue-code", "--email", email} + options)};
}

void LabBackendTest::initTestCase() {
  const QString problem = _lab.start();
  QVERIFY2(problem.isEmpty(), qPrintable(problem));
  QVERIFY(_preferences.isValid());
  // Has to come before the first QSettings object is made, as existing ones keep their old path.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _preferences.path());
}

void LabBackendTest::init() {
  _lab.setAllModes("normal");
  _lab.admin({"set", "refresh-grace", "30"});
  openPreferences()->clear();
  AppLog::resetForTesting(AppLog::defaultEnvironment());
  _secrets.clear();
  _store = std::make_unique<SecureStore>(std::make_unique<MemorySecretBackend>(_secrets));
}

}  // namespace velmo::client::testing
