/*
 * Computes which IPv4 networks stay outside the tunnel and which go through it. The work is done
 * on numeric address ranges: fixed local networks and the bypass list are joined, the tunnel's own
 * networks are taken out, and the complement follows from the rest. Ranges become CIDR text only
 * for the final answer, so the size-limited variant can try several bypass prefixes cheaply.
 */
#include "client/lib/core/vpn/lan_routes.hpp"

namespace velmo::client {
namespace {

const QStringList& localNetworks() {
  static const QStringList networks{"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16",
                                    "224.0.0.0/4"};
  return networks;
}

AddressRange rangeOf(const Cidr& cidr) { return {cidr.address, cidr._last()}; }

struct RouteRanges {
  QList<AddressRange> outside;
  QList<AddressRange> inside;
};

QList<AddressRange> parsedTunnel(const QStringList& tunnel) {
  QList<AddressRange> ranges;
  for (const QString& network : tunnel) ranges.append(rangeOf(Cidr::parse(network)));
  return ranges;
}

RouteRanges routeRanges(QList<Cidr>::const_iterator bypassBegin, QList<Cidr>::const_iterator bypassEnd,
                        const QList<AddressRange>& tunnel) {
  QList<AddressRange> outside;
  for (const QString& network : localNetworks()) outside.append(rangeOf(Cidr::parse(network)));
  for (auto network = bypassBegin; network != bypassEnd; ++network) outside.append(rangeOf(*network));
  outside = ranges::_merge(std::move(outside));
  for (const AddressRange& network : tunnel) outside = ranges::_cut(outside, {network});
  // Derived from the finished outside list, which is what keeps the two lists free of overlap and
  // gaps.
  QList<AddressRange> inside = ranges::_cut({{0, ranges::lastAddress}}, outside);
  return {std::move(outside), std::move(inside)};
}

QStringList cidrTexts(const QList<AddressRange>& ranges) {
  QStringList texts;
  for (const AddressRange& range : ranges)
    for (const Cidr& block : ranges::_cidrs(range)) texts.append(block.toString());
  return texts;
}

qsizetype blockCount(const QList<AddressRange>& ranges) {
  qsizetype count = 0;
  for (const AddressRange& range : ranges) ranges::_forEachBlock(range, [&count](Cidr) { ++count; });
  return count;
}

LanRoutes routesOf(const RouteRanges& ranges, RouteStyle style) {
  return LanRoutes{cidrTexts(ranges.outside), cidrTexts(ranges.inside), style};
}

}  // namespace

LanRoutes LanRoutes::forTunnel(const QList<Cidr>& bypass, const QStringList& tunnel) {
  return routesOf(routeRanges(bypass.begin(), bypass.end(), parsedTunnel(tunnel)), RouteStyle::excluded);
}

LanRoutes LanRoutes::limited(const QList<Cidr>& bypass, const QStringList& tunnel, RouteStyle style) {
  const QList<AddressRange> tunnelRanges = parsedTunnel(tunnel);
  const auto withFirst = [&](qsizetype count) {
    return routeRanges(bypass.begin(), bypass.begin() + count, tunnelRanges);
  };
  // Only the list that the style selects is measured, as toMap sends the other one empty.
  const auto selectedCount = [style](const RouteRanges& ranges) {
    return blockCount(style == RouteStyle::excluded ? ranges.outside : ranges.inside);
  };
  RouteRanges all = withFirst(bypass.size());
  if (selectedCount(all) <= routeLimit) return routesOf(all, style);

  // Only the kept prefix of the bypass list varies, so a binary search finds the most entries that fit
  // in about log2(n) computations; the texts are made once, for the answer.
  RouteRanges best = withFirst(0);
  qsizetype lo = 0;
  qsizetype hi = bypass.size();
  while (lo <= hi) {
    // With 5 entries the first try keeps 2; if that fits, the next keeps 4, otherwise 0.
    const qsizetype mid = (lo + hi) / 2;
    RouteRanges candidate = withFirst(mid);
    if (selectedCount(candidate) > routeLimit) {
      hi = mid - 1;
    } else {
      best = std::move(candidate);
      lo = mid + 1;
    }
  }
  return routesOf(best, style);
}

JsonObject LanRoutes::toMap() const {
  return JsonObject{
      {QStringLiteral("excludedRoutes"), style == RouteStyle::excluded ? excluded.join(u',') : QString()},
      {QStringLiteral("includedRoutes"), style == RouteStyle::included ? included.join(u',') : QString()}};
}

bool isPrivateIPv4(const QString& text) {
  const QStringList parts = text.split(u'.');
  if (parts.size() != 4) return false;
  QList<qint64> numbers;
  for (const QString& part : parts) {
    bool ok = false;
    numbers.append(part.toLongLong(&ok, 10));
    if (!ok) return false;
  }
  const qint64 a = numbers[0];
  const qint64 b = numbers[1];
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 100 && b >= 64 && b <= 127);
}

}  // namespace velmo::client
