// WireGuard key pairs, checked against Debian's `wg pubkey`.

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "client/lib/core/vpn/keys.hpp"
#include "client/tests/await.hpp"

using namespace velmo::client;

// Generates key pairs, waiting for each asynchronous result, and checks their encoding and that
// wgPublicKey derives the same public half. Fixed input from RFC 7748 and, where installed, the wg
// tool give answers that do not depend on the client's own code.
class KeysTest : public QObject {
  Q_OBJECT

 private slots:
  void pairsAreBase64OfThirtyTwoBytes() {
    const WgKeyPair pair = testing::await(generateWgKeyPair());
    for (const QString& key : {pair.privateKey, pair.publicKey}) {
      // Ten groups of 3 bytes give 40 characters, and the last 2 bytes give 4 more ending in one
      // '=', hence 44.
      QCOMPARE(key.size(), 44);
      QVERIFY(key.endsWith(u'='));
      const auto decoded =
          QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
      QVERIFY(decoded);
      QCOMPARE(decoded.decoded.size(), 32);
    }
    QCOMPARE(wgPublicKey(pair.privateKey), pair.publicKey);
  }

  void pairsDiffer() {
    QVERIFY(testing::await(generateWgKeyPair()).privateKey != testing::await(generateWgKeyPair()).privateKey);
  }

  void publicKeyMatchesWireGuardTools() {
    if (QStandardPaths::findExecutable("wg").isEmpty()) QSKIP("wg (wireguard-tools) is not installed");
    const WgKeyPair pair = testing::await(generateWgKeyPair());
    QProcess wg;
    wg.start("wg", {"pubkey"});
    wg.write(pair.privateKey.toLatin1() + '\n');
    // wg reads the key from standard input; closing the channel gives it end of file, so that it
    // can finish.
    wg.closeWriteChannel();
    QVERIFY(wg.waitForFinished(10000));
    QCOMPARE(QString::fromLatin1(wg.readAllStandardOutput()).trimmed(), pair.publicKey);
  }

  void rfc7748Vector() {
    // Alice's key pair from RFC 7748, section 6.1.
    const QByteArray privateKey =
        QByteArray::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const QByteArray publicKey =
        QByteArray::fromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    QCOMPARE(wgPublicKey(QString::fromLatin1(privateKey.toBase64())),
             QString::fromLatin1(publicKey.toBase64()));
    // Text that is no key yields an empty string, not an exception.
    QVERIFY(wgPublicKey("not a key").isEmpty());
  }
};

QTEST_GUILESS_MAIN(KeysTest)
#include "keys_test.moc"
