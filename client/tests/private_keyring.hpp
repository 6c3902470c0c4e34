#pragma once
// A secret service of the test's own: a private D-Bus session bus with gnome-keyring-daemon on it and
// an unlocked login keyring (empty password) in a temporary home. Nothing of the user's session is used.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace velmo::client::testing {

class PrivateKeyring {
 public:
  PrivateKeyring() = default;
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // Starts both daemons and points this process's DBUS_SESSION_BUS_ADDRESS at the bus. Call before
  // anything in the process talks to D-Bus. Gives the reason when the service can't be started.
  [[nodiscard]] QString start();

 private:
  bool loginKeyringReady();

  QTemporaryDir _home;
  QProcess _bus;
  QProcess _keyring;
  QString _address;
};

}  // namespace velmo::client::testing
