/*
 * Reads VPN nodes and the parameters of the protocols each one offers. NodeList::fromJson and the
 * device configuration both end in VpnNode::fromJson, which passes each protocol object to its own
 * reader. WireGuard is required, while Xray and AmneziaWG stay unset when absent or null. A
 * protocol object that is present but malformed throws, which fails the node and with it the whole
 * answer.
 */
#include "client/lib/core/api/models.hpp"

#include <algorithm>

#include "client/lib/core/api/record_reader.hpp"

namespace velmo::client {

namespace {

// The text form of one obfuscation value. Line feeds or "=" in names and line feeds in values would
// let an answer add configuration lines of its own, so they are refused.
QString obfuscationValue(const RecordReader& read, const QString& name, const JsonValue& value) {
  if (name.isEmpty() || name.contains(u'=') || name.contains(u'\n') || name.contains(u'\r')) {
    read.fail(name, QStringLiteral("is not a usable parameter name"));
  }
  QString text;
  if (const QString* string = value.asString()) {
    text = *string;
  } else if (const bool* boolean = value.asBool()) {
    text = *boolean ? QStringLiteral("true") : QStringLiteral("false");
  } else if (const JsonNumber* number = value.asNumber()) {
    // A whole number beyond 64 bits is refused here, because the double fallback below could
    // silently change its digits.
    if (number->integral && !number->integer) read.fail(name, QStringLiteral("is out of range"));
    // An exact integer is printed digit for digit. Other numbers use the shortest text that reads
    // back as the same double, so 0.50 becomes "0.5" and 1.0 becomes "1".
    text = number->integer ? QString::number(*number->integer)
                           : QString::number(number->value, 'g', QLocale::FloatingPointShortest);
  } else {
    read.fail(name,
              QStringLiteral("must be a string, number or boolean, got %1").arg(jsonTypeName(value.type())));
  }
  if (text.contains(u'\n') || text.contains(u'\r')) read.fail(name, QStringLiteral("holds a line break"));
  return text;
}

}  // namespace

WireGuardParams WireGuardParams::fromJson(const JsonObject& json) {
  const RecordReader read(json, QStringLiteral("WireGuardParams"));
  return {.endpoint = read.requiredString(u"endpoint"), .publicKey = read.requiredString(u"publicKey")};
}

XrayParams XrayParams::fromJson(const JsonObject& json) {
  const RecordReader read(json, QStringLiteral("XrayParams"));
  XrayParams record;
  record.endpoint = read.requiredString(u"endpoint");
  record.publicKey = read.requiredString(u"publicKey");
  record.shortId = read.requiredString(u"shortId");
  record.sni = read.requiredString(u"sni");
  record.flow = read.optionalString(u"flow", QStringLiteral("xtls-rprx-vision"));
  record.fingerprint = read.optionalString(u"fingerprint", QStringLiteral("chrome"));
  // The path stays unset both when "xhttp" is absent and when it is there without a "path", so the
  // two cases look the same to callers.
  if (const std::optional<JsonObject> xhttp = read.optionalObject(u"xhttp")) {
    record.xhttpPath = RecordReader(*xhttp, QStringLiteral("XrayParams.xhttp")).optionalString(u"path");
  }
  return record;
}

// The address fields stay unset unless sent, while endpoint, key and "params" must be present. An
// empty "params" object is accepted and gives an empty list.
AmneziaWgParams AmneziaWgParams::fromJson(const JsonObject& json) {
  const RecordReader read(json, QStringLiteral("AmneziaWgParams"));
  AmneziaWgParams record;
  if (const std::optional<JsonObject> addresses = read.optionalObject(u"addresses")) {
    const RecordReader readAddresses(*addresses, QStringLiteral("AmneziaWgParams.addresses"));
    record.ipv4 = readAddresses.optionalString(u"ipv4");
    record.ipv6 = readAddresses.optionalString(u"ipv6");
  }
  record.endpoint = read.requiredString(u"endpoint");
  record.publicKey = read.requiredString(u"publicKey");
  record.mtu = read.optionalInteger(u"mtu", 1380);
  const JsonObject params = read.requiredObject(u"params");
  const RecordReader readParams(params, QStringLiteral("AmneziaWgParams.params"));
  // A map: a repeated name keeps its first place and its last value, as every other object read.
  for (const auto& [name, ignored] : params.members()) {
    // members() still holds repeated names, so each one is checked against those already stored.
    // With a=1, b=2, a=3 the first "a" takes the value 3 through find, "b" follows, and the second
    // "a" is skipped, leaving a=3, b=2.
    const bool seen = std::any_of(record.params.begin(), record.params.end(),
                                  [&name](const auto& param) { return param.first == name; });
    if (seen) continue;
    const JsonValue& value = *params.find(name);
    // Only the winning value is tested: a null that a later repeat of the name replaces does no
    // harm, while a null in last place throws.
    if (value.isNull()) readParams.fail(name, QStringLiteral("must not be null"));
    record.params.emplace_back(name, obfuscationValue(readParams, name, value));
  }
  return record;
}

QString AmneziaWgParams::obfuscation() const {
  QStringList lines;
  lines.reserve(static_cast<qsizetype>(params.size()));
  for (const auto& [name, value] : params) lines.append(name + u'=' + value);
  return lines.join(u'\n');
}

// Copies the node without null "city" and "loadPercent" members, then inserts a default for
// whichever was not found. Dropping nulls first makes a null count as missing. Other members, and
// values of a wrong type, are copied unchanged, so VpnNode::fromJson still reports them.
JsonObject _nodeWithParams(const JsonObject& node) {
  JsonObject copy;
  bool hasCity = false;
  bool hasLoad = false;
  for (const auto& [key, value] : node.members()) {
    if (key == u"city" && value.isNull()) continue;
    if (key == u"loadPercent" && value.isNull()) continue;
    hasCity = hasCity || key == u"city";
    hasLoad = hasLoad || key == u"loadPercent";
    copy.insert(key, value);
  }
  if (!hasCity) copy.insert(QStringLiteral("city"), QString());
  if (!hasLoad) copy.insert(QStringLiteral("loadPercent"), 0);
  return copy;
}

VpnNode VpnNode::fromJson(const JsonObject& json) {
  const RecordReader read(json, QStringLiteral("VpnNode"));
  VpnNode record;
  record.code = read.requiredString(u"code");
  record.displayName = read.requiredString(u"displayName");
  record.countryCode = read.requiredString(u"countryCode");
  record.city = read.requiredString(u"city");
  (void)read.optionalInteger(u"loadPercent");
  // "loadPercent" was read just above only to check its type; the value is not kept, but a string
  // there still throws.
  record.wireguard = WireGuardParams::fromJson(read.requiredObject(u"wireguard"));
  if (const std::optional<JsonObject> xray = read.optionalObject(u"xray"))
    record.xray = XrayParams::fromJson(*xray);
  if (const std::optional<JsonObject> awg = read.optionalObject(u"amneziawg")) {
    record.amneziawg = AmneziaWgParams::fromJson(*awg);
  }
  record.probeUrl = read.optionalString(u"probeUrl");
  record.exitIpv4 = read.optionalString(u"exitIpv4");
  record.tier = read.optionalInteger(u"tier", 0);
  record.spare = read.optionalInteger(u"spare", 100);
  return record;
}

QString VpnNode::flagEmoji() const {
  // A code that is not two UTF-16 units long, including an empty one, gets the white flag.
  if (countryCode.size() != 2) return QString::fromUcs4(U"\U0001F3F3", 1);
  const QString upper = countryCode.toUpper();
  // The offset moves "A" (65) to U+1F1E6, the first regional indicator. "DE" is 68 and 69, which
  // become U+1F1E9 and U+1F1EA, shown together as one flag. Upper-casing first lets "de" give the
  // same result.
  const char32_t flag[2] = {char32_t(upper[0].unicode()) + 127397, char32_t(upper[1].unicode()) + 127397};
  return QString::fromUcs4(flag, 2);
}

NodeList NodeList::fromJson(const JsonObject& json) {
  const RecordReader read(json, QStringLiteral("NodeList"));
  NodeList record;
  record.dns = read.optionalString(u"dns", QStringLiteral("10.7.0.1"));
  // This refers to the array inside json, so json must stay alive through the loop.
  const JsonArray& nodes = read.requiredArray(u"nodes");
  record.nodes.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const JsonObject* node = nodes[i].asObject();
    // An element that is not an object is named by its zero-based index, such as "nodes[2]".
    // Problems inside an element are reported under VpnNode, without the index.
    if (!node) read.fail(QStringLiteral("nodes[%1]").arg(i), QStringLiteral("must be an object"));
    record.nodes.push_back(VpnNode::fromJson(*node));
  }
  return record;
}

SeenAddress SeenAddress::fromJson(const JsonObject& json) {
  const RecordReader read(json, QStringLiteral("SeenAddress"));
  SeenAddress record;
  record.ip = read.optionalString(u"ip", QString());
  if (const std::optional<JsonObject> node = read.optionalObject(u"node")) {
    // A node without a "code" leaves nodeCode unset, just as a missing node does.
    record.nodeCode = RecordReader(*node, QStringLiteral("SeenAddress.node")).optionalString(u"code");
  }
  return record;
}

}  // namespace velmo::client
