// Backend records read from JSON documents: one table of documents with the record expected (in a
// compact text form) or the failure expected.

#include <QTest>
#include <QTimeZone>

#include "client/lib/core/api/api_errors.hpp"
#include "client/lib/core/api/json.hpp"
#include "client/lib/core/api/models.hpp"

using namespace velmo::client;

namespace {

// Each backend record is flattened into one line of text, so that a table row can state the
// expected result as a plain string and a failed comparison shows both lines whole. The opt(),
// yes() and describe() helpers build that text, with "-" for an absent value. read() parses a
// document, picks the record's fromJson() by name and describes the result. reads() runs read()
// for each row and turns a thrown FormatException into text starting with "FAIL ", so successes
// and failures go through the same column. Two smaller tables check the values computed by
// fraction() and flagEmoji().
QString opt(const std::optional<QString>& value) { return value ? *value : QStringLiteral("-"); }
QString opt(const std::optional<qint64>& value) {
  return value ? QString::number(*value) : QStringLiteral("-");
}
// Converted to UTC and printed with milliseconds, so the text does not depend on the zone the
// parsed value carries: 09:05:03Z always reads 09:05:03.000Z.
QString opt(const std::optional<QDateTime>& value) {
  return value ? value->toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("-");
}

QString yes(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The text carries no subscription status, so the rows can check that member only through the
// failure a wrong type causes.
QString describe(const Subscription& s) {
  return QStringLiteral("plan=%1 limit=%2 count=%3").arg(s.plan).arg(s.deviceLimit).arg(s.deviceCount);
}
QString describe(const TrafficUsage& u) {
  return QStringLiteral("limited=%1 used=%2 limit=%3 throttled=%4 kbit=%5 resets=%6")
      .arg(yes(u.limited))
      .arg(u.usedBytes)
      .arg(opt(u.limitBytes), yes(u.throttled), opt(u.throttleKbit), opt(u.resetsAt));
}
// Each arg() call fills the lowest markers still left: the first takes %1 and %2, the next %3, the
// last %4 and %5. Values inserted early are scanned again by later calls, so row data must not
// contain text such as "%4".
QString describe(const Account& a) {
  return QStringLiteral("email=%1 status=%2 pending=%3 %4 usage=%5")
      .arg(a.email, a.status)
      .arg(yes(a.isPending()))
      .arg(describe(a.subscription),
           a.usage ? QStringLiteral("{") + describe(*a.usage) + u'}' : QStringLiteral("-"));
}
QString describe(const Device& d) {
  return QStringLiteral("id=%1 name=%2 v4=%3 v6=%4 platform=%5 seen=%6")
      .arg(d.id, d.name, d.ipv4, d.ipv6, d.platform, opt(d.lastSeenAt));
}
// The first arg() call fills %1 to %6 in one pass, then tier, spare and probe take %7 to %9. The
// optional transports are appended only when present, so a node without them ends at "exit=".
QString describe(const VpnNode& n) {
  QString text =
      QStringLiteral("code=%1 name=%2 cc=%3 city=%4 wg=%5/%6 tier=%7 spare=%8 probe=%9")
          .arg(n.code, n.displayName, n.countryCode, n.city, n.wireguard.endpoint, n.wireguard.publicKey)
          .arg(n.tier)
          .arg(n.spare)
          .arg(opt(n.probeUrl));
  text += QStringLiteral(" exit=") + opt(n.exitIpv4);
  // A path brings its own slash, so "/x" after the separator reads "chrome//x", while a missing
  // path reads "chrome/-".
  if (n.xray) {
    text += QStringLiteral(" xray=%1/%2/%3/%4/%5/%6/%7")
                .arg(n.xray->endpoint, n.xray->publicKey, n.xray->shortId, n.xray->sni, n.xray->flow,
                     n.xray->fingerprint, opt(n.xray->xhttpPath));
  }
  if (n.amneziawg) {
    QString obfuscation = n.amneziawg->obfuscation();
    text += QStringLiteral(" awg=%1/%2/mtu%3/%4/%5/[%6]")
                .arg(n.amneziawg->endpoint, n.amneziawg->publicKey)
                .arg(n.amneziawg->mtu)
                .arg(opt(n.amneziawg->ipv4), opt(n.amneziawg->ipv6), obfuscation.replace(u'\n', u'|'));
  }
  return text;
}
QString describe(const DeviceConfig& c) {
  return QStringLiteral("psk=%1 uuid=%2 device{%3} node{%4}")
      .arg(c.presharedKey, c.xrayUuid, describe(c.device), describe(c.node));
}
// Only codes are listed, in list order, because the VpnNode rows cover the other members. An empty
// list leaves nothing after "nodes=".
QString describe(const NodeList& l) {
  QStringList nodes;
  for (const VpnNode& node : l.nodes) nodes << node.code;
  return QStringLiteral("dns=%1 nodes=%2").arg(l.dns, nodes.join(u','));
}
QString describe(const SeenAddress& s) { return QStringLiteral("ip=%1 node=%2").arg(s.ip, opt(s.nodeCode)); }

// A record name that matches no branch ends the whole run through qFatal() instead of throwing, so
// a typing error in the table cannot pass for an expected failure. A new record needs a branch
// here and a describe() overload.
QString read(const QString& record, const QByteArray& json) {
  // Parsing comes before the choice of record, so a document with broken syntax fails the same way
  // whatever record the row names.
  const JsonObject object = parseJsonObject(json);
  if (record == u"Account") return describe(Account::fromJson(object));
  if (record == u"TrafficUsage") return describe(TrafficUsage::fromJson(object));
  if (record == u"Device") return describe(Device::fromJson(object));
  if (record == u"VpnNode") return describe(VpnNode::fromJson(object));
  if (record == u"DeviceConfig") return describe(DeviceConfig::fromJson(object));
  if (record == u"NodeList") return describe(NodeList::fromJson(object));
  if (record == u"SeenAddress") return describe(SeenAddress::fromJson(object));
  qFatal("unknown record");
}

// A bare member without enclosing braces, to be spliced into larger documents. It must stay above
// the node document, which is built from it when the program starts: globals in one source file
// are initialised in the order they are written.
const QByteArray wg = R"("wireguard":{"endpoint":"1.2.3.4:51820","publicKey":"PK"})";
const QByteArray node =
    R"({"code":"de1","displayName":"Frankfurt","countryCode":"de","city":"Nuremberg",)" + wg + "}";
// Tier 0, spare 100 and the two dashes are not in the node document; they are the defaults for
// members left out.
const QString plainNode = QStringLiteral(
    "code=de1 name=Frankfurt cc=de city=Nuremberg wg=1.2.3.4:51820/PK tier=0 spare=100 probe=- exit=-");

}  // namespace

// Qt Test runs every private slot as a test, except that a slot ending in _data fills the table
// for its namesake, which then runs once per row. initTestCase() runs before all of them.
class ModelsTest : public QObject {
  Q_OBJECT

 private slots:
  // A time without an offset is read as local time, so the zone must be fixed before the first
  // document is read; otherwise the expected UTC text would vary with the machine.
  void initTestCase() { qputenv("TZ", "Europe/Berlin"); }

  void reads_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");  // the record's text, or "FAIL " and a piece of the failure

    // Only id and email are needed here. The missing subscription yields a free plan with zero
    // counts, and the missing status yields "active".
    QTest::newRow("account defaults")
        << "Account" << QByteArray(R"({"id":"a1","email":"u@x"})")
        << "email=u@x status=active pending=false plan=free limit=0 count=0 usage=-";
    // An explicit null for usage counts as absent, unlike a null id, which is refused further
    // down.
    QTest::newRow("account usage null")
        << "Account" << QByteArray(R"({"id":"a1","email":"u@x","usage":null,"status":"pending"})")
        << "email=u@x status=pending pending=true plan=free limit=0 count=0 usage=-";
    QTest::newRow("pending is case-sensitive")
        << "Account" << QByteArray(R"({"id":"a","email":"e","status":"Pending"})")
        << "email=e status=Pending pending=false plan=free limit=0 count=0 usage=-";
    // usedBytes may carry a fraction and loses it: 1536.9 becomes 1536. The integer members are
    // stricter, as the device limit rows show.
    QTest::newRow("account full")
        << "Account"
        << QByteArray(
               R"({"id":"a","email":"e","subscription":{"plan":"pro","status":"active","deviceLimit":5,"deviceCount":2},)"
               R"("usage":{"limited":true,"usedBytes":1536.9,"limitBytes":4096,"throttled":true,"throttleKbit":512,"resetsAt":"2026-03-07T09:05:03Z"}})")
        << "email=e status=active pending=false plan=pro limit=5 count=2 usage={limited=true used=1536 "
           "limit=4096 "
           "throttled=true kbit=512 resets=2026-03-07T09:05:03.000Z}";
    // The message tells a missing member ("got nothing") from one sent as null ("got null").
    QTest::newRow("account without id")
        << "Account" << QByteArray(R"({"email":"e"})") << "FAIL \"id\" must be a string, got nothing";
    QTest::newRow("account id null") << "Account" << QByteArray(R"({"id":null,"email":"e"})")
                                     << "FAIL \"id\" must be a string, got null";
    QTest::newRow("email a number") << "Account" << QByteArray(R"({"id":"a","email":5})")
                                    << "FAIL \"email\" must be a string, got number";
    QTest::newRow("usage a string") << "Account" << QByteArray(R"({"id":"a","email":"e","usage":"x"})")
                                    << "FAIL \"usage\" must be an object";
    // Integers are judged by how they are written, not by their value: 2.0 is refused although it
    // equals 2, and so is 1e2 in the next row.
    QTest::newRow("device limit fractional")
        << "Account" << QByteArray(R"({"id":"a","email":"e","subscription":{"deviceLimit":2.0}})")
        << "FAIL \"deviceLimit\" must be an integer";
    QTest::newRow("device limit exponent")
        << "Account" << QByteArray(R"({"id":"a","email":"e","subscription":{"deviceLimit":1e2}})")
        << "FAIL \"deviceLimit\" must be an integer";
    // The value exceeds 9223372036854775807, the largest signed 64-bit integer, and must fail
    // rather than wrap or be clamped.
    QTest::newRow("integer beyond 64 bits")
        << "Account"
        << QByteArray(R"({"id":"a","email":"e","subscription":{"deviceCount":99999999999999999999}})")
        << "FAIL out of range";
    // 1e300 is a valid double but far outside qint64, so the range has to be checked before the
    // conversion. 1e999 in the next row does not even fit a finite double.
    QTest::newRow("number beyond 64 bits")
        << "TrafficUsage" << QByteArray(R"({"usedBytes":1e300})") << "FAIL out of range";
    QTest::newRow("number overflowing double")
        << "TrafficUsage" << QByteArray(R"({"usedBytes":1e999})") << "FAIL out of range";
    // -2.7 gives -2; rounding down would give -3.
    QTest::newRow("negative number truncates toward zero")
        << "TrafficUsage" << QByteArray(R"({"usedBytes":-2.7})")
        << "limited=false used=-2 limit=- throttled=false kbit=- resets=-";
    // The status never appears in the description, yet its type is still checked.
    QTest::newRow("status validated as string")
        << "Account" << QByteArray(R"({"id":"a","email":"e","subscription":{"status":1}})")
        << "FAIL \"status\" must be a string";
    // A space may stand in for the "T". 03:04:05 at +02:00 is 01:04:05 UTC, and the microseconds
    // .123456 are cut to .123.
    QTest::newRow("time with offset and micros")
        << "TrafficUsage" << QByteArray(R"({"resetsAt":"2026-01-02 03:04:05.123456+02:00"})")
        << "limited=false used=0 limit=- throttled=false kbit=- resets=2026-01-02T01:04:05.123Z";
    // Berlin is two hours ahead of UTC in July, so 12:00 local time is 10:00 UTC.
    QTest::newRow("time without offset is local")
        << "TrafficUsage" << QByteArray(R"({"resetsAt":"2026-07-01T12:00:00"})")
        << "limited=false used=0 limit=- throttled=false kbit=- resets=2026-07-01T10:00:00.000Z";
    QTest::newRow("basic format time")
        << "TrafficUsage" << QByteArray(R"({"resetsAt":"20260101T120000Z"})")
        << "limited=false used=0 limit=- throttled=false kbit=- resets=2026-01-01T12:00:00.000Z";
    // Text that is no time leaves the value absent and the rest of the record usable; only a value
    // that is not a string is a failure, as in the row with 5.
    QTest::newRow("unparsable time is absent")
        << "TrafficUsage" << QByteArray(R"({"resetsAt":"tomorrow"})")
        << "limited=false used=0 limit=- throttled=false kbit=- resets=-";
    // 30 February is not rolled over into March; it counts as unparsable.
    QTest::newRow("impossible date is absent")
        << "TrafficUsage" << QByteArray(R"({"resetsAt":"2026-02-30T00:00:00Z"})")
        << "limited=false used=0 limit=- throttled=false kbit=- resets=-";
    QTest::newRow("time of wrong type")
        << "TrafficUsage" << QByteArray(R"({"resetsAt":5})") << "FAIL \"resetsAt\" must be a string";

    QTest::newRow("device defaults") << "Device" << QByteArray(R"({"id":"d1","name":"Laptop"})")
                                     << "id=d1 name=Laptop v4= v6= platform=other seen=-";
    // The unreadable createdAt does no harm and is not part of the description. A createdAt that
    // is not a string is refused two rows on.
    QTest::newRow("device full")
        << "Device"
        << QByteArray(
               R"({"id":"d1","name":"L","addresses":{"ipv4":"10.7.0.2/32","ipv6":"fd00::2/128"},"platform":"windows",)"
               R"("createdAt":"garbage","lastSeenAt":"2026-01-01T00:00:00Z"})")
        << "id=d1 name=L v4=10.7.0.2/32 v6=fd00::2/128 platform=windows seen=2026-01-01T00:00:00.000Z";
    QTest::newRow("unparsable lastSeenAt")
        << "Device" << QByteArray(R"({"id":"d","name":"n","lastSeenAt":"never"})")
        << "id=d name=n v4= v6= platform=other seen=-";
    QTest::newRow("createdAt of wrong type")
        << "Device" << QByteArray(R"({"id":"d","name":"n","createdAt":[]})") << "FAIL \"createdAt\"";
    QTest::newRow("address of wrong type")
        << "Device" << QByteArray(R"({"id":"d","name":"n","addresses":{"ipv4":4}})") << "FAIL \"ipv4\"";

    QTest::newRow("node defaults") << "VpnNode" << node << plainNode;
    // The first replace() hits both closing braces, giving "PK","tier":2.5},"tier":2.5}. The
    // second takes the insertion back out of the wireguard object, which leaves tier on the node
    // itself. The copy is needed because the shared document is const.
    QTest::newRow("node fractional tier")
        << "VpnNode" << QByteArray(node).replace("}", ",\"tier\":2.5}").replace("PK\",\"tier\":2.5}", "PK\"}")
        << "FAIL \"tier\" must be an integer";
    // A node read on its own must have a city; inside a device configuration the same gap is
    // accepted and gives an empty city.
    QTest::newRow("node without city")
        << "VpnNode" << QByteArray(R"({"code":"x","displayName":"X","countryCode":"de",)" + wg + "}")
        << "FAIL \"city\"";
    QTest::newRow("node without wireguard")
        << "VpnNode" << QByteArray(R"({"code":"x","displayName":"X","countryCode":"de","city":"c"})")
        << "FAIL \"wireguard\" must be an object";
    // The load is not part of the description, so this failure is the only sign that its type is
    // checked.
    QTest::newRow("load percent validated")
        << "VpnNode"
        << QByteArray(R"({"code":"x","displayName":"X","countryCode":"de","city":"c","loadPercent":"high",)" +
                      wg + "}")
        << "FAIL \"loadPercent\"";
    // Covers everything optional at once. Flow, fingerprint and MTU are not sent, so
    // xtls-rprx-vision, chrome and 1380 are defaults. Parameters may be numbers, strings or
    // booleans, and the missing IPv6 address reads "-".
    QTest::newRow("node transports")
        << "VpnNode"
        << QByteArray(
               R"({"code":"n","displayName":"N","countryCode":"NL","city":"Amsterdam",)" + wg +
               R"(,"tier":2,"spare":7,"probeUrl":"https://p/x","exitIpv4":"5.6.7.8",)"
               R"("xray":{"endpoint":"e:443","publicKey":"RP","shortId":"ab","sni":"s.example","xhttp":{"path":"/x"}},)"
               R"("amneziawg":{"endpoint":"e:51821","publicKey":"AP","params":{"jc":4,"s1":15,"i1":"<b 0xff>","flag":true},"addresses":{"ipv4":"10.8.0.2/32"}}})")
        << "code=n name=N cc=NL city=Amsterdam wg=1.2.3.4:51820/PK tier=2 spare=7 probe=https://p/x "
           "exit=5.6.7.8 "
           "xray=e:443/RP/ab/s.example/xtls-rprx-vision/chrome//x "
           "awg=e:51821/AP/mtu1380/10.8.0.2/32/-/[jc=4|s1=15|i1=<b 0xff>|flag=true]";
    // s2, h1, jc stay as sent and are not sorted by name, so the params must not pass through a
    // sorted map. The MTU that is sent, 1280, takes the place of the default 1380.
    QTest::newRow("obfuscation keeps the sent order")
        << "VpnNode"
        << QByteArray(
               R"({"code":"n","displayName":"N","countryCode":"NL","city":"c",)" + wg +
               R"(,"amneziawg":{"endpoint":"e","publicKey":"AP","mtu":1280,"params":{"s2":1,"h1":"7-9","jc":3}}})")
        << "code=n name=N cc=NL city=c wg=1.2.3.4:51820/PK tier=0 spare=100 probe=- exit=- "
           "awg=e/AP/mtu1280/-/-/[s2=1|h1=7-9|jc=3]";
    // The key keeps its first position but takes its last value: jc=1, jmin=2, jc=3 becomes jc=3,
    // jmin=2.
    QTest::newRow("a repeated obfuscation key keeps one value")
        << "VpnNode"
        << QByteArray(R"({"code":"n","displayName":"N","countryCode":"NL","city":"c",)" + wg +
                      R"(,"amneziawg":{"endpoint":"e","publicKey":"AP","params":{"jc":1,"jmin":2,"jc":3}}})")
        << "code=n name=N cc=NL city=c wg=1.2.3.4:51820/PK tier=0 spare=100 probe=- exit=- "
           "awg=e/AP/mtu1380/-/-/[jc=3|jmin=2]";
    // The null check applies to the value that remains, so a null that is later replaced by 4 is
    // no failure.
    QTest::newRow("a repeated key replacing null")
        << "VpnNode"
        << QByteArray(R"({"code":"n","displayName":"N","countryCode":"NL","city":"c",)" + wg +
                      R"(,"amneziawg":{"endpoint":"e","publicKey":"AP","params":{"jc":null,"jc":4}}})")
        << "code=n name=N cc=NL city=c wg=1.2.3.4:51820/PK tier=0 spare=100 probe=- exit=- "
           "awg=e/AP/mtu1380/-/-/[jc=4]";
    // Empty params are valid and give an empty text; leaving params out altogether is refused in
    // the last row of this group.
    QTest::newRow("empty obfuscation")
        << "VpnNode"
        << QByteArray(R"({"code":"n","displayName":"N","countryCode":"NL","city":"c",)" + wg +
                      R"(,"amneziawg":{"endpoint":"e","publicKey":"AP","params":{}}})")
        << "code=n name=N cc=NL city=c wg=1.2.3.4:51820/PK tier=0 spare=100 probe=- exit=- "
           "awg=e/AP/mtu1380/-/-/[]";
    QTest::newRow("obfuscation value null")
        << "VpnNode"
        << QByteArray(R"({"code":"n","displayName":"N","countryCode":"NL","city":"c",)" + wg +
                      R"(,"amneziawg":{"endpoint":"e","publicKey":"AP","params":{"jc":null}}})")
        << "FAIL \"jc\" must not be null";
    QTest::newRow("obfuscation value with a line break")
        << "VpnNode"
        << QByteArray(R"({"code":"n","displayName":"N","countryCode":"NL","city":"c",)" + wg +
                      ",\"amneziawg\":{\"endpoint\":\"e\",\"publicKey\":\"AP\",\"params\":{\"jc\":"
                      "\"1\\nendpoint=6.6.6.6:1\"}}}")
        << "FAIL line break";
    // With "=" in the name, the line a=b=1 would no longer show where the name ends.
    QTest::newRow("obfuscation name with =")
        << "VpnNode"
        << QByteArray(R"({"code":"n","displayName":"N","countryCode":"NL","city":"c",)" + wg +
                      R"(,"amneziawg":{"endpoint":"e","publicKey":"AP","params":{"a=b":1}}})")
        << "FAIL parameter name";
    QTest::newRow("obfuscation params missing")
        << "VpnNode"
        << QByteArray(R"({"code":"n","displayName":"N","countryCode":"NL","city":"c",)" + wg +
                      R"(,"amneziawg":{"endpoint":"e","publicKey":"AP"}})")
        << "FAIL \"params\" must be an object";

    // The shared node document without its city, as a device configuration may send it.
    const QByteArray configNode = R"({"code":"de1","displayName":"Frankfurt","countryCode":"de",)" + wg + "}";
    QTest::newRow("config node lacks city and load")
        << "DeviceConfig"
        << QByteArray(R"({"device":{"id":"d","name":"n","presharedKey":"PSK","xrayUuid":"U"},"node":)" +
                      configNode + "}")
        << "psk=PSK uuid=U device{id=d name=n v4= v6= platform=other seen=-} node{code=de1 name=Frankfurt "
           "cc=de city= "
           "wg=1.2.3.4:51820/PK tier=0 spare=100 probe=- exit=-}";
    // In a configuration, null for city or loadPercent is treated like a missing member.
    QTest::newRow("config node city null")
        << "DeviceConfig"
        << QByteArray(
               R"({"device":{"id":"d","name":"n","presharedKey":"PSK","xrayUuid":"U"},"node":{"city":null,"loadPercent":null,"code":"c","displayName":"D","countryCode":"fi",)" +
               wg + "}}")
        << "psk=PSK uuid=U device{id=d name=n v4= v6= platform=other seen=-} node{code=c name=D cc=fi city= "
           "wg=1.2.3.4:51820/PK tier=0 spare=100 probe=- exit=-}";
    // Both keys belong to the device object. One at the top level does not fill the gap, so the
    // record fails on the missing member.
    QTest::newRow("preshared key at top level is not read")
        << "DeviceConfig"
        << QByteArray(R"({"presharedKey":"PSK","device":{"id":"d","name":"n","xrayUuid":"U"},"node":)" +
                      node + "}")
        << "FAIL \"presharedKey\"";

    // The second node is the first with its code changed, and the list keeps the sent order.
    // Without a dns member the address falls back to 10.7.0.1.
    QTest::newRow("node list") << "NodeList"
                               << QByteArray(R"({"nodes":[)" + node + "," +
                                             QByteArray(node).replace("de1", "de2") + "]}")
                               << "dns=10.7.0.1 nodes=de1,de2";
    QTest::newRow("node list dns") << "NodeList" << QByteArray(R"({"dns":"1.1.1.1","nodes":[]})")
                                   << "dns=1.1.1.1 nodes=";
    // One bad node fails the whole list; it is not skipped in favour of the good one before it.
    QTest::newRow("node list with a node lacking wireguard")
        << "NodeList"
        << QByteArray(R"({"nodes":[)" + node +
                      R"(,{"code":"x","displayName":"X","countryCode":"de","city":"c"}]})")
        << "FAIL \"wireguard\"";
    // The message names the element by its index, counted from 0.
    QTest::newRow("node list element not an object")
        << "NodeList" << QByteArray(R"({"nodes":[1]})") << "FAIL \"nodes[0]\" must be an object";
    QTest::newRow("node list city missing")
        << "NodeList"
        << QByteArray(R"({"nodes":[{"code":"x","displayName":"X","countryCode":"de",)" + wg + "}]}")
        << "FAIL \"city\"";
    QTest::newRow("node list without nodes")
        << "NodeList" << QByteArray(R"({"dns":"1.1.1.1"})") << "FAIL \"nodes\" must be an array";

    // Nothing is required here: a missing ip becomes empty text and a missing node leaves no code.
    QTest::newRow("seen address empty") << "SeenAddress" << QByteArray("{}") << "ip= node=-";
    QTest::newRow("seen address node")
        << "SeenAddress" << QByteArray(R"({"ip":"5.6.7.8","node":{"code":"de1"}})") << "ip=5.6.7.8 node=de1";

    QTest::newRow("not an object") << "Account" << QByteArray("[1,2]")
                                   << "FAIL expected a JSON object, got array";
    QTest::newRow("truncated") << "Account" << QByteArray("{\"id\":\"a\",\"email\":\"e")
                               << "FAIL unterminated string";
    // The bytes FF and FE occur nowhere in valid UTF-8. The document is refused rather than read
    // with replacement characters.
    QTest::newRow("invalid UTF-8") << "Account" << QByteArray("{\"id\":\"a\",\"email\":\"\xff\xfe\"}")
                                   << "FAIL invalid UTF-8";
    // C0 AF is a two-byte spelling of "/", which UTF-8 allows only as the single byte 2F.
    QTest::newRow("overlong UTF-8") << "Account" << QByteArray("{\"id\":\"a\",\"email\":\"\xc0\xaf\"}")
                                    << "FAIL invalid UTF-8";
    // The brackets are never closed, but the depth limit of 64 must stop the parser first, long
    // before 100000 levels could use up the stack.
    QTest::newRow("deep nesting") << "Account"
                                  << QByteArray(R"({"id":"a","email":"e","x":)") + QByteArray(100000, '[')
                                  << "FAIL nested deeper than 64";
    // The object is complete, so the failure comes from checking that nothing but the document was
    // sent.
    QTest::newRow("trailing text") << "Account" << QByteArray(R"({"id":"a","email":"e"} x)")
                                   << "FAIL unexpected text";
    QTest::newRow("empty document") << "Account" << QByteArray("") << "FAIL unexpected end";
  }

  void reads() {
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QString actual;
    // Only FormatException counts as an expected kind of failure; any other exception leaves the
    // function and fails the test.
    try {
      actual = read(record, json);
    } catch (const FormatException& failure) {
      actual = QStringLiteral("FAIL ") + QString::fromUtf8(failure.what());
    }
    // Failures match on a piece of the message: mid(5) drops the "FAIL " prefix and the rest may
    // stand anywhere. The check on the start of the actual text keeps a record that was read
    // successfully from matching by chance. Successful rows must match exactly.
    if (expected.startsWith(u"FAIL ")) {
      QVERIFY2(actual.startsWith(u"FAIL ") && actual.contains(expected.mid(5)), qPrintable(actual));
    } else {
      QCOMPARE(actual, expected);
    }
  }

  // A missing or zero limit gives 0 instead of a division by zero, and use beyond the limit is
  // capped: 250 of 100 gives 1.0, not 2.5. The rows leave out "limited", so the result rests on
  // the two byte counts.
  void fraction_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("fraction");
    QTest::newRow("no limit") << QByteArray(R"({"usedBytes":10})") << 0.0;
    QTest::newRow("zero limit") << QByteArray(R"({"usedBytes":10,"limitBytes":0})") << 0.0;
    QTest::newRow("quarter") << QByteArray(R"({"usedBytes":25,"limitBytes":100})") << 0.25;
    QTest::newRow("over the limit") << QByteArray(R"({"usedBytes":250,"limitBytes":100})") << 1.0;
  }
  void fraction() {
    QFETCH(QByteArray, json);
    QFETCH(double, fraction);
    QCOMPARE(TrafficUsage::fromJson(parseJsonObject(json)).fraction(), fraction);
  }

  // A flag is two regional indicator symbols, counted from U+1F1E6 for A: U is 20 further on,
  // U+1F1FA, and S is 18 further on, U+1F1F8. Letter case does not matter. Codes of zero, one or
  // three letters give the plain white flag U+1F3F3.
  void flagEmoji_data() {
    QTest::addColumn<QString>("countryCode");
    QTest::addColumn<QString>("flag");
    QTest::newRow("us") << "us" << QString::fromUcs4(U"\U0001F1FA\U0001F1F8", 2);
    QTest::newRow("DE") << "DE" << QString::fromUcs4(U"\U0001F1E9\U0001F1EA", 2);
    QTest::newRow("empty") << "" << QString::fromUcs4(U"\U0001F3F3", 1);
    QTest::newRow("USA") << "USA" << QString::fromUcs4(U"\U0001F3F3", 1);
    QTest::newRow("E") << "E" << QString::fromUcs4(U"\U0001F3F3", 1);
  }
  // The node is filled in directly, so the country code reaches flagEmoji() without any checks
  // made when reading JSON.
  void flagEmoji() {
    QFETCH(QString, countryCode);
    QFETCH(QString, flag);
    VpnNode node;
    node.countryCode = countryCode;
    QCOMPARE(node.flagEmoji(), flag);
  }
};

// Runs the tests with a core application only, so no display is needed. The moc include that
// follows is required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(ModelsTest)
#include "models_test.moc"
