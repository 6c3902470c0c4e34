#pragma once
// The client's secrets and per-device facts in the platform's secure store. Every operation is
// asynchronous and catches nothing: a failure of the platform store reaches the caller as
// SecureStoreException.

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "client/lib/core/storage/secret_backend.hpp"

namespace velmo::client {

// A QObject only so that screens can be handed it like the other long-lived objects.
class SecureStore : public QObject {
  Q_OBJECT

 public:
  // The platform keychain with its default options.
  SecureStore();
  explicit SecureStore(std::unique_ptr<SecretBackend> backend);

  QCoro::Task<std::optional<QString>> deviceId();
  QCoro::Task<std::optional<QString>> refreshToken();
  QCoro::Task<std::optional<QString>> wgPrivateKey();
  QCoro::Task<std::optional<QString>> failedNodes();
  QCoro::Task<std::optional<QString>> lastTransport();

  QCoro::Task<void> setDeviceId(const QString& id);
  QCoro::Task<void> setWgPrivateKey(const QString& key);
  QCoro::Task<void> setAddressV4(const QString& address);
  QCoro::Task<void> setAddressV6(const QString& address);
  QCoro::Task<void> setPresharedKey(const QString& key);
  QCoro::Task<void> setXrayUuid(const QString& id);

  // None deletes the key.
  QCoro::Task<void> setRefreshToken(const std::optional<QString>& token);
  QCoro::Task<void> setFailedNodes(const std::optional<QString>& text);
  QCoro::Task<void> setLastTransport(const std::optional<QString>& text);

  // Deletes every key of the store: the known ones and every key this client ever wrote.
  QCoro::Task<void> deleteAll();

 private:
  QCoro::Task<void> _write(const QString& key, const std::optional<QString>& value);
  // Records `key` in the index entry before its value is written, so deleteAll finds it even
  // after a crash between the two writes.
  QCoro::Task<void> _index(const QString& key);
  QCoro::Task<void> _loadIndex();

  std::unique_ptr<SecretBackend> _backend;
  QSet<QString> _indexedKeys;
  bool _indexLoaded = false;
};

}  // namespace velmo::client
