/*
 * Keeps the client's secrets and device facts as named entries of a SecretBackend that the store
 * owns. Reads go straight to the backend, while a write first makes sure the key's name is in an
 * index entry, held in memory as a set and loaded on first need. Wiping the store joins that index
 * with a fixed key list and whatever the platform can list. The index entry is removed last, so a
 * wipe that fails halfway can be repeated with the names still on record.
 */
#include "client/lib/core/storage/secure_store.hpp"

#include <QStringList>
#include <algorithm>

#include "client/lib/core/storage/keychain_backend.hpp"

namespace velmo::client {

namespace {

// These texts name the stored entries. Changing one leaves the value saved under the old text out
// of its getter's reach.
const QString deviceIdKey = QStringLiteral("solvane.device_id");
const QString refreshTokenKey = QStringLiteral("solvane.refresh_token");
const QString wgPrivateKeyKey = QStringLiteral("solvane.wg_private_key");
const QString presharedKeyKey = QStringLiteral("solvane.wg_preshared_key");
const QString xrayUuidKey = QStringLiteral("solvane.xray_uuid");
const QString addressV4Key = QStringLiteral("solvane.address_v4");
const QString addressV6Key = QStringLiteral("solvane.address_v6");
const QString failedNodesKey = QStringLiteral("solvane.failed_nodes");
const QString lastTransportKey = QStringLiteral("solvane.last_transport_v3");
// A platform store may be unable to list its entries (a secret service that refuses, a credential store
// that can't be read), so the keys written are also kept in an entry of their own.
const QString keyIndexKey = QStringLiteral("solvane.key_index");

// Must stay below the constants it copies, because such objects are initialised in order of
// definition within one source file. keyIndexKey is left out because deleteAll removes it
// separately, after the rest.
const QStringList knownKeys = {deviceIdKey,  refreshTokenKey, wgPrivateKeyKey, presharedKeyKey, xrayUuidKey,
                               addressV4Key, addressV6Key,    failedNodesKey,  lastTransportKey};

}  // namespace

SecureStore::SecureStore() : SecureStore(std::make_unique<KeychainBackend>()) {}

// The backend must not be null, since the methods use it without a check.
SecureStore::SecureStore(std::unique_ptr<SecretBackend> backend) : _backend(std::move(backend)) {}

QCoro::Task<std::optional<QString>> SecureStore::deviceId() { return _backend->read(deviceIdKey); }
QCoro::Task<std::optional<QString>> SecureStore::refreshToken() { return _backend->read(refreshTokenKey); }
QCoro::Task<std::optional<QString>> SecureStore::wgPrivateKey() { return _backend->read(wgPrivateKeyKey); }
QCoro::Task<std::optional<QString>> SecureStore::failedNodes() { return _backend->read(failedNodesKey); }
QCoro::Task<std::optional<QString>> SecureStore::lastTransport() { return _backend->read(lastTransportKey); }

QCoro::Task<void> SecureStore::setDeviceId(const QString& id) { return _write(deviceIdKey, id); }
QCoro::Task<void> SecureStore::setWgPrivateKey(const QString& key) { return _write(wgPrivateKeyKey, key); }
QCoro::Task<void> SecureStore::setAddressV4(const QString& address) { return _write(addressV4Key, address); }
QCoro::Task<void> SecureStore::setAddressV6(const QString& address) { return _write(addressV6Key, address); }
QCoro::Task<void> SecureStore::setPresharedKey(const QString& key) { return _write(presharedKeyKey, key); }
QCoro::Task<void> SecureStore::setXrayUuid(const QString& id) { return _write(xrayUuidKey, id); }

QCoro::Task<void> SecureStore::setRefreshToken(const std::optional<QString>& token) {
  return _write(refreshTokenKey, token);
}
QCoro::Task<void> SecureStore::setFailedNodes(const std::optional<QString>& text) {
  return _write(failedNodesKey, text);
}
QCoro::Task<void> SecureStore::setLastTransport(const std::optional<QString>& text) {
  return _write(lastTransportKey, text);
}

// An empty optional removes the entry, while an empty string is still a value and is written. A
// removed key keeps its name in the index until deleteAll.
QCoro::Task<void> SecureStore::_write(const QString& key, const std::optional<QString>& value) {
  // Copies: the caller's arguments may be gone by the time the coroutine resumes.
  const QString name = key;
  const std::optional<QString> text = value;
  if (!text) {
    co_await _backend->remove(name);
    co_return;
  }
  co_await _index(name);
  co_await _backend->write(name, *text);
}

// If the read throws, the flag stays false and the next operation that needs the index tries
// again. A missing entry counts as loaded with no names.
QCoro::Task<void> SecureStore::_loadIndex() {
  const std::optional<QString> stored = co_await _backend->read(keyIndexKey);
  if (_indexLoaded) co_return;  // another operation loaded it meanwhile
  if (stored) {
    for (const QString& key : stored->split(u'\n', Qt::SkipEmptyParts)) _indexedKeys.insert(key);
  }
  _indexLoaded = true;
}

QCoro::Task<void> SecureStore::_index(const QString& key) {
  const QString name = key;
  if (!_indexLoaded) co_await _loadIndex();
  if (_indexedKeys.contains(name)) co_return;
  _indexedKeys.insert(name);
  QStringList keys(_indexedKeys.begin(), _indexedKeys.end());
  // A set has no fixed order, so the names are sorted to give the same text for the same keys, one
  // per line.
  std::sort(keys.begin(), keys.end());
  co_await _backend->write(keyIndexKey, keys.join(u'\n'));
}

QCoro::Task<void> SecureStore::deleteAll() {
  if (!_indexLoaded) co_await _loadIndex();
  // A copy, because the member set may change while the removals below are awaited.
  QSet<QString> keys = _indexedKeys;
  for (const QString& key : knownKeys) keys.insert(key);
  // What the platform lists covers keys of client versions that kept no index or wrote past it.
  if (const std::optional<QStringList> listed = co_await _backend->keys()) {
    for (const QString& key : *listed) keys.insert(key);
  }
  keys.remove(keyIndexKey);
  for (const QString& key : keys) co_await _backend->remove(key);
  _indexedKeys.clear();
  co_await _backend->remove(keyIndexKey);
}

}  // namespace velmo::client
