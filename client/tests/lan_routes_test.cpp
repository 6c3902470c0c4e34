// Route lists: CIDR parsing, the range arithmetic, the lists of a start request and the country files.

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/vpn/bypass.hpp"
#include "client/lib/core/vpn/lan_routes.hpp"
#include "client/tests/await.hpp"

using namespace velmo::client;

namespace {

QStringList split(const char* text) { return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts); }

// Parses every text in order; a text that Cidr::parse refuses makes its FormatException leave the
// helper, so expected lists must be well formed.
QList<Cidr> cidrs(const QStringList& texts) {
  QList<Cidr> list;
  for (const QString& text : texts) list.append(Cidr::parse(text));
  return list;
}

// The blocks of a list as address ranges, checked to be ascending and disjoint.
QList<AddressRange> rangesOf(const QStringList& texts) {
  // Both ends are inclusive, so a block starting at the previous end already overlaps. The helper
  // returns a value, which rules out the QVERIFY macros with their bare return; it throws instead.
  QList<AddressRange> list;
  for (const Cidr& cidr : cidrs(texts)) {
    const AddressRange range{cidr.address, cidr._last()};
    if (!list.isEmpty() && range.start <= list.back().end) throw std::logic_error("not ascending");
    list.append(range);
  }
  return list;
}

// Gives the refusal's message, decoded as UTF-8 because the texts are Russian, or an empty string
// when parsing succeeds. Only FormatException is caught, so a refusal by another exception type
// fails the calling test.
QString failure(const QString& text) {
  try {
    (void)Cidr::parse(text);
  } catch (const FormatException& error) {
    return QString::fromUtf8(error.what());
  }
  return {};
}

}  // namespace

// Qt Test runs the private slots in declaration order. A slot ending in _data fills the table for
// its namesake, which then runs once per row.
class LanRoutesTest : public QObject {
  Q_OBJECT

 private slots:
  void parsesCidrs_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parsed");
    QTest::newRow("bare address is /32") << "1.2.3.4"
                                         << "1.2.3.4/32";
    QTest::newRow("host bits cleared") << "10.1.2.3/8"
                                       << "10.0.0.0/8";
    // A /0 has to clear all 32 address bits. It is a case of its own because C++ leaves shifting a
    // 32-bit value by 32 undefined.
    QTest::newRow("prefix 0") << "200.1.2.3/0"
                              << "0.0.0.0/0";
    QTest::newRow("top of the space") << "255.255.255.255/32"
                                      << "255.255.255.255/32";
  }
  void parsesCidrs() {
    QFETCH(QString, text);
    QFETCH(QString, parsed);
    QCOMPARE(Cidr::parse(text).toString(), parsed);
  }

  void refusesBadCidrs_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("prefix 33") << "1.2.3.4/33"
                               << "Неверная длина префикса: 1.2.3.4/33";
    // The sign is accepted as part of a number, so -1 is reported as a bad prefix length and not
    // as a malformed address.
    QTest::newRow("negative prefix") << "1.2.3.4/-1"
                                     << "Неверная длина префикса: 1.2.3.4/-1";
    QTest::newRow("three octets") << "1.2.3/24"
                                  << "Не адрес IPv4: 1.2.3/24";
    QTest::newRow("octet 256") << "1.2.3.256"
                               << "Не адрес IPv4: 1.2.3.256";
    QTest::newRow("five octets") << "1.2.3.4.5"
                                 << "Не адрес IPv4: 1.2.3.4.5";
    // A second slash makes the whole text a non-address; the message quotes the full input and
    // says nothing about the prefix.
    QTest::newRow("two slashes") << "1.2.3.4/8/9"
                                 << "Не адрес IPv4: 1.2.3.4/8/9";
  }
  void refusesBadCidrs() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    QCOMPARE(failure(text), message);
  }

  // Only the FormatException and a non-empty message are required here; the wording for
  // non-numeric parts is left open.
  void refusesNonNumbers() {
    QVERIFY(!failure("1.2.x.4").isEmpty());
    QVERIFY(!failure("1.2.3.4/").isEmpty());
  }

  void equalCidrsHashAlike() {
    QCOMPARE(Cidr::parse("10.9.9.9/8"), Cidr::parse("10.0.0.0/8"));
    QCOMPARE(qHash(Cidr::parse("10.9.9.9/8")), qHash(Cidr::parse("10.0.0.0/8")));
    QVERIFY(!(Cidr::parse("10.0.0.0/8") == Cidr::parse("10.0.0.0/9")));
  }

  void tunnelSubnetIsCutOutOfTheLocalNetworks() {
    const LanRoutes routes = LanRoutes::forTunnel({}, {"172.19.0.0/30"});
    QCOMPARE(routes.excluded,
             split("10.0.0.0/8 169.254.0.0/16 172.16.0.0/15 172.18.0.0/16 172.19.0.4/30 172.19.0.8/29 "
                   "172.19.0.16/28 172.19.0.32/27 172.19.0.64/26 172.19.0.128/25 172.19.1.0/24 "
                   "172.19.2.0/23 172.19.4.0/22 172.19.8.0/21 172.19.16.0/20 172.19.32.0/19 "
                   "172.19.64.0/18 172.19.128.0/17 172.20.0.0/14 172.24.0.0/13 192.168.0.0/16 "
                   "224.0.0.0/4"));
    QCOMPARE(routes.included.mid(0, 3), split("0.0.0.0/5 8.0.0.0/7 11.0.0.0/8"));
    QVERIFY(routes.included.contains("172.19.0.0/30"));
    QCOMPARE(routes.included.back(), "240.0.0.0/4");
  }

  void tunnelNetworksAreCutInTheirOrder() {
    const LanRoutes routes = LanRoutes::forTunnel({}, {"10.7.0.2/16", "10.7.0.1/32"});
    QCOMPARE(routes.excluded.mid(0, 8), split("10.0.0.0/14 10.4.0.0/15 10.6.0.0/16 10.8.0.0/13 10.16.0.0/12 "
                                              "10.32.0.0/11 10.64.0.0/10 10.128.0.0/9"));
  }

  void adjacentBypassNetworksMerge() {
    // The halves are given upper one first, so merging can't depend on the order of the input.
    const LanRoutes routes = LanRoutes::forTunnel(cidrs({"5.128.0.0/9", "5.0.0.0/9"}), {});
    QVERIFY(routes.excluded.contains("5.0.0.0/8"));
    QVERIFY(!routes.excluded.contains("5.0.0.0/9"));
  }

  void badTunnelNetworkFails() {
    // A bad tunnel network must surface as an exception; skipping it silently would leave the
    // tunnel's own subnet among the excluded routes.
    QVERIFY_THROWS_EXCEPTION(FormatException, (void)LanRoutes::forTunnel({}, {"10.7.0.0/40"}));
  }

  void listsCoverTheWholeSpaceWithoutOverlap() {
    // The fixed seed repeats the same 200 rounds on each run, so a failure can be reproduced.
    QRandomGenerator random(20261218);
    for (int round = 0; round < 200; ++round) {
      QList<Cidr> bypass;
      // bounded(40) gives 0 to 39, so rounds with no bypass networks occur too, as do rounds with
      // no tunnel below. The upper bound 33 is exclusive, which makes /32 the narrowest prefix.
      for (int i = random.bounded(40); i > 0; --i)
        bypass.append(Cidr{random.generate(), static_cast<int>(random.bounded(4, 33))});
      for (Cidr& cidr : bypass) cidr = Cidr::parse(cidr.toString());  // mask the random host bits
      QStringList tunnel;
      for (int i = random.bounded(4); i > 0; --i)
        tunnel.append(Cidr{random.generate(), static_cast<int>(random.bounded(8, 33))}.toString());

      const LanRoutes routes = LanRoutes::forTunnel(bypass, tunnel);
      // rangesOf has checked each list by itself; joining and sorting the two checks them against
      // each other.
      QList<AddressRange> all = rangesOf(routes.excluded) + rangesOf(routes.included);
      std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.start < b.start; });
      std::uint64_t next = 0;
      for (const AddressRange& range : all) {
        QCOMPARE(range.start, next);  // neither a gap nor an overlap
        next = range.end + 1;
      }
      QCOMPARE(next, std::uint64_t{1} << 32);
      for (const QString& network : tunnel) {
        const Cidr cidr = Cidr::parse(network);
        // Each excluded block must end before the tunnel network or start after it. As the two
        // lists cover the whole space, the tunnel's addresses are then in the included list.
        for (const AddressRange& outside : rangesOf(routes.excluded))
          QVERIFY(outside.end < cidr.address || outside.start > cidr._last());
      }
    }
  }

  void toMapCarriesOnlyTheSelectedList() {
    LanRoutes routes = LanRoutes::forTunnel({}, {"172.19.0.0/30"});
    routes.style = RouteStyle::excluded;
    JsonObject map = routes.toMap();
    // Both keys are present in either style and in the same order; the list that isn't selected is
    // sent as an empty string.
    QCOMPARE(map.members().size(), 2u);
    QCOMPARE(map.members()[0].first, "excludedRoutes");
    QCOMPARE(*map.members()[0].second.asString(), routes.excluded.join(','));
    QCOMPARE(map.members()[1].first, "includedRoutes");
    QCOMPARE(*map.members()[1].second.asString(), QString());
    routes.style = RouteStyle::included;
    map = routes.toMap();
    QCOMPARE(*map.members()[0].second.asString(), QString());
    QCOMPARE(*map.members()[1].second.asString(), routes.included.join(','));
  }

  void limitedKeepsEverythingThatFits() {
    const QList<Cidr> bypass = cidrs({"5.0.0.0/8", "77.88.0.0/18"});
    const LanRoutes routes = LanRoutes::limited(bypass, {"172.19.0.0/30"}, RouteStyle::included);
    QCOMPARE(routes.style, RouteStyle::included);
    QCOMPARE(routes.included, LanRoutes::forTunnel(bypass, {"172.19.0.0/30"}).included);
  }

  void limitedDropsTheNarrowestBypassEntries() {
    // Every other /24 of 20.0.0.0/12: each one is a block of its own in both lists.
    QList<Cidr> bypass;
    for (std::uint32_t i = 0; i < 4000; ++i) bypass.append(Cidr{(20u << 24) | (i * 2) << 8, 24});
    const QStringList tunnel{"172.19.0.0/30"};
    for (RouteStyle style : {RouteStyle::excluded, RouteStyle::included}) {
      const LanRoutes routes = LanRoutes::limited(bypass, tunnel, style);
      QVERIFY(routes.selected().size() <= LanRoutes::routeLimit);
      // The most entries that fit: one more would pass the limit.
      qsizetype kept = 0;
      while (kept < bypass.size() && routes.excluded.contains(bypass[kept].toString())) ++kept;
      // All entries are equally wide, so the kept ones must be the head of the list. Some must
      // also have been dropped, as first(kept + 1) needs one more entry to take.
      QVERIFY(kept > 0);
      const LanRoutes oneMore = LanRoutes::forTunnel(bypass.first(kept + 1), tunnel);
      QVERIFY((style == RouteStyle::excluded ? oneMore.excluded : oneMore.included).size() >
              LanRoutes::routeLimit);
    }
  }

  // First of the slots that load: the cache lives as long as the process, and slots run in this order.
  void malformedCountryFileIsNotCached() {
    QTemporaryDir dir;
    const QString saved = BypassRoutes::assetRoot;
    // The root is static and shared by all slots, so it is put back at the end for the slots that
    // read the real country files.
    BypassRoutes::assetRoot = dir.path() + '/';
    const auto write = [&](const QByteArray& text) {
      QFile file(dir.filePath("by.txt"));
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(text);
    };
    // The broken text has to come first: once a load succeeds the file isn't read again, and the
    // error would never show.
    write("5.8.0.0/16\nbroken\n");
    QVERIFY_THROWS_EXCEPTION(FormatException, testing::await(BypassRoutes::load({"by"})));
    write("5.8.0.0/16\n");
    QCOMPARE(testing::await(BypassRoutes::load({"by"})), cidrs({"5.8.0.0/16"}));
    write("6.0.0.0/8\n");  // loaded once: a later change of the file is not seen
    QCOMPARE(testing::await(BypassRoutes::load({"by"})), cidrs({"5.8.0.0/16"}));
    BypassRoutes::assetRoot = saved;
  }

  void limitedWithEveryCountryStaysWithinTheLimit() {
    const QList<Cidr> bypass = testing::await(BypassRoutes::load({"ru", "ua", "by", "kz"}));
    QVERIFY(bypass.size() > 10000);
    // Widest networks come first across all the countries together, not country by country.
    for (int i = 1; i < bypass.size(); ++i) QVERIFY(bypass[i - 1].prefix <= bypass[i].prefix);
    for (const QStringList& tunnel :
         {QStringList{"10.7.0.2/16", "10.7.0.1/32"}, QStringList{"172.19.0.0/30"}})
      for (RouteStyle style : {RouteStyle::excluded, RouteStyle::included})
        QVERIFY(LanRoutes::limited(bypass, tunnel, style).selected().size() <= LanRoutes::routeLimit);
  }

  void countryFileFormat() {
    // Covers a comment line, an empty line, surrounding blanks, a carriage return and a bare
    // address read as /32.
    const QList<Cidr> parsed = BypassRoutes::parse("# comment\n\n  5.8.0.0/16  \r\n1.2.3.4\n");
    QCOMPARE(parsed, cidrs({"5.8.0.0/16", "1.2.3.4/32"}));
    // A # starts a comment only in the first column; after a space the line is parsed as a network
    // and refused.
    QVERIFY_THROWS_EXCEPTION(FormatException, (void)BypassRoutes::parse(" # not a comment\n"));
  }

  void loadSortsWidestFirstKeepingFileOrder() {
    const QList<Cidr> networks = testing::await(BypassRoutes::load({"kz"}));
    QVERIFY(networks.size() > 100);
    for (int i = 1; i < networks.size(); ++i) {
      QVERIFY(networks[i - 1].prefix <= networks[i].prefix);
      // The file is ascending, so equal prefixes must still be.
      if (networks[i - 1].prefix == networks[i].prefix)
        QVERIFY(networks[i - 1].address < networks[i].address);
    }
  }

  // Codes are matched case-sensitively, and an unknown one gives an empty list, not an error.
  void unknownCountriesLoadNothing() { QVERIFY(testing::await(BypassRoutes::load({"de", "RU"})).isEmpty()); }

  void privateAddresses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isPrivate");
    QTest::newRow("10/8") << "10.200.1.1" << true;
    QTest::newRow("172.16/12 top") << "172.31.255.255" << true;
    QTest::newRow("172.32 outside") << "172.32.0.1" << false;
    QTest::newRow("172.15 outside") << "172.15.0.1" << false;
    QTest::newRow("192.168/16") << "192.168.0.1" << true;
    QTest::newRow("shared space") << "100.64.0.1" << true;
    QTest::newRow("shared space top") << "100.127.0.1" << true;
    QTest::newRow("past shared space") << "100.128.0.1" << false;
    QTest::newRow("public") << "8.8.8.8" << false;
    QTest::newRow("three parts") << "10.0.0" << false;
    QTest::newRow("not a number") << "10.a.0.1" << false;
    // Octets are read as numbers without a check against 255, so the leading 10 decides.
    QTest::newRow("no upper bound") << "10.0.0.999" << true;
  }
  void privateAddresses() {
    QFETCH(QString, text);
    QFETCH(bool, isPrivate);
    QCOMPARE(isPrivateIPv4(text), isPrivate);
  }
};

QTEST_GUILESS_MAIN(LanRoutesTest)
#include "lan_routes_test.moc"
