#pragma once
// Three velmo-lab-backend processes on one state directory, one per API endpoint, on free loopback
// ports: the primary on 127.0.0.1, mirror 1 on 127.0.0.2, mirror 2 on 127.0.0.3 (distinct hosts, so
// log lines tell them apart). Admin commands change the shared state; every server sees them at once.
//
// LabBackendTest is the QtTest base of the end-to-end suites: one backend for the whole suite, and before
// each test function normal endpoints, empty preferences, an empty log and a fresh in-memory secure store.

#include <QMap>
#include <QObject>
#include <QProcess>
#include <QSslCertificate>
#include <QStringList>
#include <QTemporaryDir>
#include <array>
#include <memory>
#include <utility>

#include "client/lib/core/storage/secure_store.hpp"

namespace velmo::client::testing {

class LabBackend {
 public:
  LabBackend();
  ~LabBackend();
  LabBackend(const LabBackend&) = delete;
  LabBackend& operator=(const LabBackend&) = delete;

  // Starts the three servers; gives the reason when they can't be started.
  [[nodiscard]] QString start();

  [[nodiscard]] QStringList bases() const { return _bases; }
  [[nodiscard]] QString caFile() const;
  // The state directory the three servers share (problem reports land in its reports/ folder).
  [[nodiscard]] QString stateDir() const { return _state.path(); }
  [[nodiscard]] QList<QSslCertificate> caCertificates() const;
  [[nodiscard]] int port(int endpoint) const { return _ports[static_cast<std::size_t>(endpoint)]; }

  // Runs an admin command on the shared state and gives its standard output, trimmed. Throws
  // std::runtime_error with the command's error text when it fails.
  QString admin(QStringList arguments) const;
  void setMode(int endpoint, const QString& mode) const;  // "normal", "unreachable", "unavailable"
  void setAllModes(const QString& mode) const;

 private:
  QTemporaryDir _state;
  std::array<std::unique_ptr<QProcess>, 3> _servers;
  std::array<int, 3> _ports{};
  QStringList _bases;
};

class LabBackendTest : public QObject {
  Q_OBJECT

 protected:
  // Accounts are named <emailPrefix><n>@example.com.
  explicit LabBackendTest(QString emailPrefix) : _emailPrefix(std::move(emailPrefix)) {}

  // A new active account; gives its e-mail address and an access code.
  std::pair<QString, QString> account(const QStringList& options = {});

  LabBackend _lab;
  QTemporaryDir _preferences;
  QMap<QString, QString> _secrets;
  std::unique_ptr<SecureStore> _store;

 protected slots:
  // A suite with its own init calls this one first.
  void initTestCase();
  void init();

 private:
  QString _emailPrefix;
  int _accounts = 0;
};

}  // namespace velmo::client::testing
