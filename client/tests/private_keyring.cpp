/*
 * Runs a throwaway dbus-daemon and a gnome-keyring-daemon as child processes for the life of one
 * object. start() checks the tools, writes the bus configuration, starts the bus, reads its
 * address, starts the keyring and then polls until the default collection answers. The address
 * printed by the bus links these steps: the keyring, the probe in loginKeyringReady() and this
 * process itself get it through DBUS_SESSION_BUS_ADDRESS. A step that fails returns its reason at
 * once and leaves what already runs to the destructor.
 */
#include "client/tests/private_keyring.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>
#include <QThread>

namespace velmo::client::testing {

PrivateKeyring::~PrivateKeyring() {
  // The keyring ends first, while the bus it talks to is still up. Each process gets 3 seconds
  // after terminate() and is then killed; the second wait collects a killed process before its
  // QProcess is destroyed.
  for (QProcess* process : {&_keyring, &_bus}) {
    if (process->state() == QProcess::NotRunning) continue;
    process->terminate();
    if (!process->waitForFinished(3000)) process->kill();
    process->waitForFinished(3000);
  }
}

QString PrivateKeyring::start() {
  for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "dbus-send"}) {
    if (QStandardPaths::findExecutable(tool).isEmpty())
      return QStringLiteral("%1 is not installed").arg(tool);
  }
  if (!_home.isValid()) return QStringLiteral("no temporary directory");

  // A bus without service files: nothing may be started by activation in place of our own daemon,
  // which would own the secret service without the login keyring.
  QFile config(_home.filePath("bus.conf"));
  if (!config.open(QIODevice::WriteOnly)) return QStringLiteral("can't write the bus configuration");
  config.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  config.close();
  _bus.start("dbus-daemon",
             {"--config-file=" + config.fileName(), "--nofork", "--nopidfile", "--print-address=1"});
  if (!_bus.waitForStarted(5000)) return QStringLiteral("dbus-daemon did not start");
  // A started process has not yet printed its address, so short waits repeat for up to 5 seconds.
  // If no line came, readLine() gives nothing and the check below reports it.
  const QDeadlineTimer addressDeadline(5000);
  while (!_bus.canReadLine() && !addressDeadline.hasExpired()) _bus.waitForReadyRead(100);
  _address = QString::fromUtf8(_bus.readLine()).trimmed();
  if (_address.isEmpty()) return QStringLiteral("dbus-daemon printed no address");

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  const QString runtime = _home.filePath("runtime");
  QDir().mkpath(runtime);
  // The XDG base directory rules want the runtime directory open to its owner alone (mode 0700).
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  environment.insert("HOME", _home.path());
  environment.insert("XDG_DATA_HOME", _home.filePath("data"));
  environment.insert("XDG_RUNTIME_DIR", runtime);
  environment.insert("DBUS_SESSION_BUS_ADDRESS", _address);
  _keyring.setProcessEnvironment(environment);
  // The empty password of the login keyring comes as one line on standard input.
  _keyring.start(
      "sh", {"-c", "printf '\\n' | exec gnome-keyring-daemon --foreground --unlock --components=secrets"});
  if (!_keyring.waitForStarted(5000)) return QStringLiteral("gnome-keyring-daemon did not start");

  qputenv("DBUS_SESSION_BUS_ADDRESS", _address.toUtf8());
  const QDeadlineTimer deadline(10000);
  // One probe can block for up to 3 seconds and the deadline is checked only between probes, so
  // the whole wait can run somewhat past 10 seconds.
  while (!loginKeyringReady()) {
    if (deadline.hasExpired() || _keyring.state() == QProcess::NotRunning) {
      return QStringLiteral("gnome-keyring-daemon did not open the login keyring: ") +
             QString::fromUtf8(_keyring.readAllStandardError());
    }
    QThread::msleep(50);
  }
  return {};
}

bool PrivateKeyring::loginKeyringReady() {
  QProcess query;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DBUS_SESSION_BUS_ADDRESS", _address);
  query.setProcessEnvironment(environment);
  // Ready once the default collection (the login keyring) answers, not merely once the name is taken.
  query.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.secrets",
                            "/org/freedesktop/secrets/aliases/default", "org.freedesktop.DBus.Properties.Get",
                            "string:org.freedesktop.Secret.Collection", "string:Label"});
  // False on a timeout, an error reply or output without a value: Properties.Get wraps the label
  // in a variant, which dbus-send prints by that word.
  return query.waitForFinished(3000) && query.exitCode() == 0 &&
         query.readAllStandardOutput().contains("variant");
}

}  // namespace velmo::client::testing
