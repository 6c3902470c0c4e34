// SecureStore against a real secret service (gnome-keyring in a private D-Bus session).

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>
#include <QTest>

#include "client/lib/core/storage/keychain_backend.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/tests/await.hpp"
#include "client/tests/private_keyring.hpp"

using namespace velmo::client;
using testing::await;

namespace {

// Writes an entry behind the store's back, as an older client version might have.
void writeForeignEntry(const QString& service, const QString& key, const QString& value) {
  // The entry goes straight to the platform store, so no SecureStore object sees the write and
  // nothing adds the key to solvane.key_index.
  KeychainBackend backend(service);
  await(backend.write(key, value));
}

// The platform keychain as a back end that can't list its entries (as on Windows).
class UnlistedKeychain final : public SecretBackend {
 public:
  explicit UnlistedKeychain(const QString& service) : _keychain(service) {}
  // The task handed back is the one _keychain made, so keep this object alive until it has
  // finished.
  QCoro::Task<std::optional<QString>> read(QString key) override { return _keychain.read(key); }
  QCoro::Task<void> write(QString key, QString value) override { return _keychain.write(key, value); }
  QCoro::Task<void> remove(QString key) override { return _keychain.remove(key); }
  // std::nullopt says that listing is not possible, which differs from an empty list, the answer
  // for a service without entries.
  QCoro::Task<std::optional<QStringList>> keys() override { co_return std::nullopt; }

 private:
  KeychainBackend _keychain;
};

}  // namespace

// The tests share one private keyring but get a service name each, so entries left by one can't be
// seen by the next. They write through a SecureStore and mostly read back through a second store
// or a bare KeychainBackend, so a value that was merely held in memory does not pass as stored.
class SecureStoreTest : public QObject {
  Q_OBJECT

  testing::PrivateKeyring _keyring;
  // Set by init(). Stores and bare backends must be built with this same name to meet the same
  // entries.
  QString _service;
  int _run = 0;

  // Two calls give two separate objects over the same entries, with nothing but the keychain in
  // common.
  std::unique_ptr<SecureStore> store() {
    return std::make_unique<SecureStore>(std::make_unique<KeychainBackend>(_service));
  }

 private slots:
  void initTestCase() {
    // start() returns an empty string on success. QSKIP at this point skips the whole test case,
    // not just one function.
    const QString problem = _keyring.start();
    if (!problem.isEmpty()) QSKIP(qPrintable("no secret service for the test: " + problem));
  }

  void init() {
    // The process id separates parallel runs and the counter separates tests: process 4242 gets
    // names ending in "4242 1", then "4242 2".
    _service = QStringLiteral("velmo VPN test %1 %2").arg(QCoreApplication::applicationPid()).arg(++_run);
  }

  void absentKeysReadAsNone() {
    auto s = store();
    QCOMPARE(await(s->deviceId()), std::nullopt);
    QCOMPARE(await(s->refreshToken()), std::nullopt);
    QCOMPARE(await(s->wgPrivateKey()), std::nullopt);
  }

  void valuesSurviveANewStore() {
    {
      // The writing store is destroyed at the end of this block, before the reading one is made.
      auto s = store();
      await(s->setDeviceId("dev-1"));
      // 43 characters and one "=" make 44, the length of 32 bytes in Base64, so the value has the
      // shape of a WireGuard key.
      await(s->setWgPrivateKey(QString(43, u'k') + u'='));
      await(s->setRefreshToken(QString("tok")));
      await(s->setFailedNodes(QString("de1=1700000000000")));
      await(s->setLastTransport(QString("de1:wireguard:1700000000000")));
    }
    auto s = store();
    QCOMPARE(await(s->deviceId()), std::optional<QString>("dev-1"));
    QCOMPARE(await(s->wgPrivateKey()), std::optional<QString>(QString(43, u'k') + u'='));
    QCOMPARE(await(s->refreshToken()), std::optional<QString>("tok"));
    QCOMPARE(await(s->failedNodes()), std::optional<QString>("de1=1700000000000"));
    QCOMPARE(await(s->lastTransport()), std::optional<QString>("de1:wireguard:1700000000000"));
  }

  void noneDeletesTheKey() {
    auto s = store();
    await(s->setRefreshToken(QString("tok")));
    await(s->setFailedNodes(QString("x=1")));
    await(s->setLastTransport(QString("x:y:1")));
    // The values are set first so that std::nullopt has an existing entry to remove.
    await(s->setRefreshToken(std::nullopt));
    await(s->setFailedNodes(std::nullopt));
    await(s->setLastTransport(std::nullopt));
    QCOMPARE(await(s->refreshToken()), std::nullopt);
    QCOMPARE(await(s->failedNodes()), std::nullopt);
    QCOMPARE(await(s->lastTransport()), std::nullopt);
  }

  void deleteAllRemovesListedUnlistedAndForeignKeys() {
    auto s = store();
    await(s->setDeviceId("dev-1"));
    await(s->setPresharedKey("psk"));
    await(s->setXrayUuid("uuid"));
    await(s->setAddressV4("10.7.0.2/32"));
    await(s->setAddressV6("fd00::2/128"));
    await(s->setRefreshToken(QString("tok")));
    writeForeignEntry(_service, "solvane.wg_private_key", "written by someone else");
    // Keys of another client version that this one neither knows nor has in its index.
    writeForeignEntry(_service, "solvane.written_by_a_later_version", "x");
    // This key lacks the "solvane." prefix, so deletion by prefix alone would leave it behind.
    writeForeignEntry(_service, "legacy_refresh_token", "y");
    // The other name begins with this service's name, so a prefix match on services would wrongly
    // delete its entry.
    const QString otherService = _service + " other";
    writeForeignEntry(otherService, "solvane.device_id", "not ours");

    auto fresh = store();  // knows nothing but what the platform store holds
    await(fresh->deleteAll());

    KeychainBackend raw(_service);
    for (const char* key :
         {"solvane.device_id", "solvane.wg_preshared_key", "solvane.xray_uuid", "solvane.address_v4",
          "solvane.address_v6", "solvane.refresh_token", "solvane.wg_private_key", "solvane.key_index",
          "solvane.written_by_a_later_version", "legacy_refresh_token"}) {
      QVERIFY2(!await(raw.read(key)), key);
    }
    // This older store wrote "dev-1" itself and must not go on answering it after another object
    // deleted the entry.
    QCOMPARE(await(s->deviceId()), std::nullopt);
    QCOMPARE(await(KeychainBackend(otherService).read("solvane.device_id")),
             std::optional<QString>("not ours"));
  }

  // Where the platform can't list, the index written beside the keys is what finds the ones this
  // version doesn't know (written by a later version that kept the index).
  void withoutAListingDeleteAllFollowsTheIndex() {
    writeForeignEntry(_service, "solvane.written_by_a_later_version", "x");
    // The index holds one key name per line.
    writeForeignEntry(_service, "solvane.key_index", "solvane.device_id\nsolvane.written_by_a_later_version");
    SecureStore unlisted(std::make_unique<UnlistedKeychain>(_service));
    // This write comes before the deletion on purpose: if it rebuilt the index from known keys
    // alone, the later version's key would drop out and deleteAll() could not find it.
    await(unlisted.setDeviceId("dev-1"));
    await(unlisted.deleteAll());
    KeychainBackend raw(_service);
    for (const char* key : {"solvane.device_id", "solvane.written_by_a_later_version", "solvane.key_index"}) {
      QVERIFY2(!await(raw.read(key)), key);
    }
  }

  void concurrentWritesAllReachTheIndex() {
    auto s = store();
    // QCoro tasks start when called, so all three writes are under way before the first await. If
    // each read the old index and wrote back its own addition, the last one would erase the
    // others.
    auto a = s->setDeviceId("a");
    auto b = s->setPresharedKey("b");
    auto c = s->setXrayUuid("c");
    await(std::move(a));
    await(std::move(b));
    await(std::move(c));
    KeychainBackend raw(_service);
    const QString index = await(raw.read("solvane.key_index")).value_or(QString());
    for (const char* key : {"solvane.device_id", "solvane.wg_preshared_key", "solvane.xray_uuid"}) {
      // Splitting compares whole names, so a key that is merely part of a longer one does not
      // count. A missing index reads as empty and fails here.
      QVERIFY2(index.split(u'\n').contains(key), qPrintable(index));
    }
  }
};

QTEST_GUILESS_MAIN(SecureStoreTest)
#include "secure_store_test.moc"
