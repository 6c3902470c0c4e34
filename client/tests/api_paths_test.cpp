// Ids and node codes from the backend stay inside their path segment or query value.

#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include "client/lib/core/api/api_paths.hpp"

using namespace velmo::client;

// Builds API paths from awkward ids and node codes and parses them back with QUrl, so the checks
// look at the path and query a URL parser finds. Each _data function supplies the rows for the
// slot it is named after. A value must come back unchanged after one decoding, or be refused with
// an exception.
class ApiPathsTest : public QObject {
  Q_OBJECT

 private slots:
  void hostileValuesStayInTheirPlace_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("node");
    QTest::newRow("plain") << "d-1_a.b~c"
                           << "de1";
    QTest::newRow("slashes") << "../../auth/account"
                             << "de1";
    QTest::newRow("query and fragment") << "x?admin=1#y"
                                        << "de1&node=fi1";
    // The percent sign itself has to be escaped: a%2Fb must travel as a%252Fb, or one decoding
    // would yield a/b.
    QTest::newRow("encoded slash") << "a%2Fb"
                                   << "%2e%2e";
    QTest::newRow("unicode and space") << QString::fromUtf8("ид 1") << "de 1";
  }
  void hostileValuesStayInTheirPlace() {
    QFETCH(QString, id);
    QFETCH(QString, node);
    const QUrl url(QStringLiteral("https://api.example") + api_paths::deviceConfig(id, node));
    QVERIFY(url.isValid());
    // Splitting happens while the path is still encoded, so only real separators count; mid(1)
    // drops the leading slash, which would give an empty first segment.
    const QStringList encoded = url.path(QUrl::FullyEncoded).mid(1).split(u'/');
    QCOMPARE(encoded.size(), 4);
    QCOMPARE(encoded[0], "v1");
    QCOMPARE(encoded[1], "devices");
    QCOMPARE(QUrl::fromPercentEncoding(encoded[2].toLatin1()), id);
    QCOMPARE(encoded[3], "config");
    QVERIFY(!url.hasFragment());
    const QUrlQuery query(url);
    QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 1);
    QCOMPARE(query.queryItemValue("node", QUrl::FullyDecoded), node);
  }

  void dotSegmentsAndEmptyIdsAreRefused_data() {
    QTest::addColumn<QString>("id");
    QTest::newRow("empty") << "";
    QTest::newRow("dot") << ".";
    // Percent-encoding cannot protect dot segments, which URL handling resolves away, so these ids
    // have to throw.
    QTest::newRow("dot dot") << "..";
  }
  void dotSegmentsAndEmptyIdsAreRefused() {
    QFETCH(QString, id);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)api_paths::device(id));
  }

  void plainPaths() {
    QCOMPARE(api_paths::device("abc"), "/v1/devices/abc");
    QCOMPARE(api_paths::heartbeat("abc"), "/v1/devices/abc/heartbeat");
    QCOMPARE(api_paths::deviceConfig("abc", "de1"), "/v1/devices/abc/config?node=de1");
  }
};

QTEST_GUILESS_MAIN(ApiPathsTest)
#include "api_paths_test.moc"
