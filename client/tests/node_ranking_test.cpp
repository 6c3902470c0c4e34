// Node ranking, the plan of kinds per node, the node memories and the download probe.

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "client/lib/core/storage/secure_store.hpp"
#include "client/lib/core/vpn/node_memory.hpp"
#include "client/lib/core/vpn/node_ranking.hpp"
#include "client/tests/await.hpp"
#include "client/tests/memory_secret_backend.hpp"

using namespace velmo::client;
using std::chrono::milliseconds;

// Declared before the first data table uses it: a release build instantiates the type's id there.
Q_DECLARE_METATYPE(std::vector<ProbedNode>)

namespace {

// Nodes are built with only the members that ranking looks at, paired with made-up probe times,
// and the resulting order is compared as a list of codes. The memory tests put a NodeMemory on a
// SecureStore whose back end writes into a map owned by the test, so the stored text can be
// prepared and inspected directly. Their clock is a function passed in, which lets ages be exact.
// Coroutines are run to their end with testing::await(), and the download probe talks to a small
// HTTP server on the local machine.
VpnNode node(const char* code, qint64 tier = 0, qint64 spare = 100) {
  VpnNode n;
  n.code = code;
  n.tier = tier;
  n.spare = spare;
  return n;
}

// No time means that the node did not answer the probe.
ProbedNode probed(VpnNode n, std::optional<int> ms) {
  return {std::move(n), ms ? std::optional(milliseconds(*ms)) : std::nullopt};
}

QStringList codes(const std::vector<VpnNode>& nodes) {
  QStringList list;
  for (const VpnNode& n : nodes) list << n.code;
  return list;
}

// Names instead of enum values let the tables hold plain strings and make a failed comparison
// readable.
QStringList kindNames(const std::vector<TunnelKind>& kinds) {
  QStringList list;
  for (TunnelKind kind : kinds) list << tunnelKindName(kind);
  return list;
}

// Serves one HTTP answer of `bodyBytes` bytes to every request, optionally with another status.
class ProbeServer : public QObject {
 public:
  // Port 0 lets the system pick a free port, so several servers can run side by side; url()
  // reports the one chosen.
  ProbeServer(qint64 bodyBytes, int status = 200) {
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, [this, bodyBytes, status] {
      QTcpSocket* socket = _server.nextPendingConnection();
      // The socket is also the context of the connection, so the handler goes away with it.
      connect(socket, &QTcpSocket::readyRead, socket, [this, socket, bodyBytes, status] {
        // The answer goes out as soon as the first bytes arrive, and a later arrival would
        // overwrite the remembered request.
        _lastRequest = socket->readAll();
        // Content-Length always equals the body sent, so even a body that is too small for the
        // probe is a complete HTTP answer.
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " +
                      QByteArray::number(bodyBytes) + "\r\n\r\n" + QByteArray(bodyBytes, 'x'));
        // Closes only after the pending bytes are written, so the large body is not cut off.
        socket->disconnectFromHost();
      });
    });
  }
  // The query is there to be replaced: the probe test checks that "old=1" does not reach the
  // server.
  [[nodiscard]] QUrl url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/probe?old=1").arg(_server.serverPort()));
  }
  [[nodiscard]] const QByteArray& lastRequest() const { return _lastRequest; }

 private:
  QTcpServer _server;
  QByteArray _lastRequest;
};

}  // namespace

class NodeRankingTest : public QObject {
  Q_OBJECT

 private slots:
  // An empty "last" means no last good node. In each row the input order differs from the expected
  // one, or the times would suggest another order, so that the rule in the row's name decides.
  void ranking_data() {
    QTest::addColumn<std::vector<ProbedNode>>("nodes");
    QTest::addColumn<QStringList>("failed");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("slow needs 3x and 400 ms")
        << std::vector{probed(node("slow"), 450), probed(node("mid"), 130), probed(node("fast"), 40)}
        << QStringList{} << QString() << QStringList{"fast", "mid", "slow"};
    // b is 410 ms behind the fastest and more than 3 times its 40 ms, so it counts as slow and
    // drops behind c despite its better tier.
    QTest::newRow("slow goes behind a higher tier")
        << std::vector{probed(node("a", 1), 40), probed(node("b", 1), 450), probed(node("c", 2), 130)}
        << QStringList{} << QString() << QStringList{"a", "c", "b"};
    // 450 is more than 3 times 100 but only 350 ms behind, so b keeps its place ahead of tier 2.
    QTest::newRow("within 400 ms of the fastest is not slow")
        << std::vector{probed(node("a", 1), 100), probed(node("b", 1), 450), probed(node("c", 2), 200)}
        << QStringList{} << QString() << QStringList{"a", "b", "c"};
    // 800 is 500 ms behind the fastest but below 3 times 300, which is 900, so b is not slow. Both
    // conditions have to hold.
    QTest::newRow("within 3 times the fastest is not slow")
        << std::vector{probed(node("a", 1), 300), probed(node("b", 1), 800), probed(node("c", 2), 350)}
        << QStringList{} << QString() << QStringList{"a", "b", "c"};
    QTest::newRow("not slow: fastest first by time")
        << std::vector{probed(node("b"), 130), probed(node("a"), 40)} << QStringList{} << QString()
        << QStringList{"a", "b"};
    // The spare values differ by 25, which outweighs the 80 ms advantage. In the next row they
    // differ by exactly 20, which still counts as equal.
    QTest::newRow("low spare sorts after, even when faster")
        << std::vector{probed(node("low", 1, 55), 10), probed(node("full", 1, 80), 90)} << QStringList{}
        << QString() << QStringList{"full", "low"};
    QTest::newRow("spare within 20: time decides")
        << std::vector{probed(node("b", 1, 60), 10), probed(node("a", 1, 80), 90)} << QStringList{}
        << QString() << QStringList{"b", "a"};
    // t1 is 295 ms behind, under the 400 ms needed to be slow, so tier alone decides.
    QTest::newRow("tier 2 after tier 1 whatever the time")
        << std::vector{probed(node("t2", 2), 5), probed(node("t1", 1), 300)} << QStringList{} << QString()
        << QStringList{"t1", "t2"};
    // A node that failed earlier but answers now stays ahead of one that does not answer at all.
    QTest::newRow("failed fastest after responding, before silent")
        << std::vector{probed(node("silent"), std::nullopt), probed(node("failed"), 5),
                       probed(node("ok"), 200)}
        << QStringList{"failed"} << QString() << QStringList{"ok", "failed", "silent"};
    QTest::newRow("last good breaks a tie before time")
        << std::vector{probed(node("a"), 10), probed(node("b"), 50)} << QStringList{} << QString("b")
        << QStringList{"b", "a"};
    // w has the best tier but failed before, so it comes last. y and z are equal and keep their
    // input order, which needs a stable sort.
    QTest::newRow("silent nodes: failed, then tier, stable")
        << std::vector{probed(node("x", 2), std::nullopt), probed(node("y", 1), std::nullopt),
                       probed(node("z", 1), std::nullopt), probed(node("w", 0), std::nullopt)}
        << QStringList{"w"} << QString() << QStringList{"y", "z", "x", "w"};
  }
  void ranking() {
    QFETCH(std::vector<ProbedNode>, nodes);
    QFETCH(QStringList, failed);
    QFETCH(QString, last);
    QFETCH(QStringList, order);
    const std::optional<QString> lastCode = last.isEmpty() ? std::nullopt : std::optional(last);
    QCOMPARE(codes(rankProbed(nodes, QSet<QString>(failed.begin(), failed.end()), lastCode)), order);
  }

  // An answering node shows time, tier and, if remembered as such, "failed"; a silent one shows
  // only "fail", without its tier.
  void probeLine() {
    QCOMPARE(probeLogLine({probed(node("de-fra1", 1), 42), probed(node("nl"), std::nullopt)}, {"de-fra1"}),
             "probe de-fra1=42ms/t1/failed nl=fail");
  }

  void plans_data() {
    QTest::addColumn<bool>("amnezia");
    QTest::addColumn<bool>("xray");
    QTest::addColumn<bool>("xhttp");
    QTest::addColumn<TransportMode>("mode");
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QStringList>("kinds");
    using M = TransportMode;
    QTest::newRow("auto, everything") << true << true << true << M::automatic << QString()
                                      << QStringList{"amneziawg", "xrayTcp", "xrayXhttp", "wireguard"};
    // The preferred kind moves to the front and the others keep their order. One the node does not
    // offer is ignored rather than added.
    QTest::newRow("auto, preferred to the front")
        << true << true << true << M::automatic << QString("xrayXhttp")
        << QStringList{"xrayXhttp", "amneziawg", "xrayTcp", "wireguard"};
    QTest::newRow("auto, preferred not offered")
        << false << false << false << M::automatic << QString("xrayTcp") << QStringList{"wireguard"};
    QTest::newRow("auto, no obfuscation")
        << false << true << false << M::automatic << QString() << QStringList{"wireguard", "xrayTcp"};
    // This mode still includes amneziawg, and in front of plain wireguard.
    QTest::newRow("wireguard only") << true << true << true << M::wireguardOnly << QString()
                                    << QStringList{"amneziawg", "wireguard"};
    QTest::newRow("proxy only") << true << true << true << M::xrayOnly << QString()
                                << QStringList{"xrayTcp", "xrayXhttp"};
    // The plan stays empty instead of falling back to wireguard, so a caller has to cope with a
    // plan that holds no kinds.
    QTest::newRow("proxy only, none offered")
        << true << false << false << M::xrayOnly << QString() << QStringList{};
  }
  void plans() {
    QFETCH(bool, amnezia);
    QFETCH(bool, xray);
    QFETCH(bool, xhttp);
    QFETCH(TransportMode, mode);
    QFETCH(QString, preferred);
    QFETCH(QStringList, kinds);
    VpnNode n = node("n");
    if (amnezia) n.amneziawg = AmneziaWgParams{};
    if (xray) n.xray = XrayParams{};
    // Reads through n.xray, so a row may set xhttp only together with xray.
    if (xhttp) n.xray->xhttpPath = "/x";
    QCOMPARE(kindNames(planFor(n, mode, tunnelKindFromName(preferred))), kinds);
  }

  // The stored form is code:kind:time. Whatever part can still be used is kept: an expired or
  // unknown kind is dropped while the node code survives.
  void lastGoodIsReadLeniently_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("code");  // empty: none
    QTest::addColumn<QString>("kind");  // empty: no kind
    // Must equal the clock given to NodeMemory in the test below, since the ages in the rows are
    // counted back from it.
    const qint64 now = 1'800'000'000'000;
    QTest::newRow("proxy kind after 25 h")
        << QString("de-fra1:xrayTcp:%1").arg(now - 25 * 3600'000) << "de-fra1"
        << "";
    QTest::newRow("proxy kind after 23 h")
        << QString("de-fra1:xrayXhttp:%1").arg(now - 23 * 3600'000) << "de-fra1"
        << "xrayXhttp";
    // Without a time the age of a proxy kind is unknown, and it is treated as expired. The
    // wireguard kind in the next row needs no time.
    QTest::newRow("proxy kind without time") << "de-fra1:xrayTcp"
                                             << "de-fra1"
                                             << "";
    QTest::newRow("wireguard kinds never expire") << "de-fra1:amneziawg"
                                                  << "de-fra1"
                                                  << "amneziawg";
    QTest::newRow("unknown kind") << "de-fra1:ipsec:1"
                                  << "de-fra1"
                                  << "";
    QTest::newRow("code alone") << "de-fra1"
                                << ""
                                << "";
    QTest::newRow("empty code") << ":wireguard:1"
                                << ""
                                << "";
  }
  void lastGoodIsReadLeniently() {
    QFETCH(QString, stored);
    QFETCH(QString, code);
    QFETCH(QString, kind);
    // The back end keeps a reference to this map, so it has to be declared before the store and
    // outlive it.
    QMap<QString, QString> secrets{{"solvane.last_transport_v3", stored}};
    SecureStore store(std::make_unique<testing::MemorySecretBackend>(secrets));
    NodeMemory memory(store, [] { return qint64{1'800'000'000'000}; });
    const std::optional<LastGood> last = testing::await(memory._lastGood());
    if (code.isEmpty()) {
      QVERIFY(!last);
      return;
    }
    QVERIFY(last);
    QCOMPARE(last->nodeCode, code);
    QCOMPARE(last->kind, tunnelKindFromName(kind));
  }

  // Checks the exact text written as well as the value read back, since text already stored by
  // clients has to stay readable. Forgetting removes the key itself instead of storing an empty
  // value.
  void rememberedGoodRoundTrips() {
    QMap<QString, QString> secrets;
    SecureStore store(std::make_unique<testing::MemorySecretBackend>(secrets));
    NodeMemory memory(store, [] { return qint64{1'800'000'000'000}; });
    testing::await(memory._rememberGood("de-fra1", TunnelKind::xrayTcp));
    QCOMPARE(secrets.value("solvane.last_transport_v3"), "de-fra1:xrayTcp:1800000000000");
    QCOMPARE(testing::await(memory._lastGood()), (LastGood{TunnelKind::xrayTcp, "de-fra1"}));
    testing::await(memory._forgetGood());
    QVERIFY(!secrets.contains("solvane.last_transport_v3"));
  }

  void failedNodes() {
    qint64 now = 1'800'000'000'000;
    // "b" has no time and is dropped, while "c" has an unreadable one and is kept with time 0.
    QMap<QString, QString> secrets{{"solvane.failed_nodes", "a=1,b,c=x"}};
    SecureStore store(std::make_unique<testing::MemorySecretBackend>(secrets));
    // The clock refers to the local variable, so changing it moves time forward for the same
    // memory object.
    NodeMemory memory(store, [&now] { return now; });
    const auto read = testing::await(memory._failedNodes());
    QCOMPARE(read, (NodeMemory::FailedNodes{{"a", 1}, {"c", 0}}));
    testing::await(memory._saveFailed(read));  // both far older than 72 hours
    QVERIFY(!secrets.contains("solvane.failed_nodes"));

    testing::await(memory._markFailed("de"));
    testing::await(memory._markFailed("nl"));
    QCOMPARE(secrets.value("solvane.failed_nodes"), "de=1800000000000,nl=1800000000000");
    // One millisecond short of the limit both nodes still count as failed; at exactly the limit
    // they no longer do.
    now += NodeMemory::failedMemoryMs - 1;
    QCOMPARE(testing::await(memory._recentlyFailed()), (QSet<QString>{"de", "nl"}));
    // Clearing one node leaves the other with its original time, so its age keeps counting.
    testing::await(memory._clearFailed("de"));
    QCOMPARE(secrets.value("solvane.failed_nodes"), "nl=1800000000000");
    now += 1;  // 72 hours on: forgotten
    QVERIFY(testing::await(memory._recentlyFailed()).isEmpty());
    // Marking a node also drops outdated ones from the stored text: nl is gone and only fi
    // remains.
    testing::await(memory._markFailed("fi"));
    QCOMPARE(secrets.value("solvane.failed_nodes"), QString("fi=%1").arg(now));
  }

  // Both sides of the limit are tried: 65536 bytes give a time, 65535 give none. A 404 with a
  // full-sized body and a refused connection also give none, so a failure shows up as an empty
  // result and not as an exception.
  void probeNeedsTheWholeSixtyFourKiB() {
    ProbeServer enough(65536);
    const auto time = testing::await(probeNode(enough.url()));
    QVERIFY(time);
    QVERIFY(time->count() < 6000);
    QVERIFY(enough.lastRequest().startsWith("GET /probe?t="));  // the query replaced by t=<ms>
    QVERIFY(!enough.lastRequest().contains("old=1"));

    ProbeServer shortBody(65535);
    QVERIFY(!testing::await(probeNode(shortBody.url())));
    ProbeServer refused(65536, 404);
    QVERIFY(!testing::await(probeNode(refused.url())));
    QVERIFY(!testing::await(probeNode(QUrl("http://127.0.0.1:1/closed"))));
  }
};

QTEST_GUILESS_MAIN(NodeRankingTest)
#include "node_ranking_test.moc"
