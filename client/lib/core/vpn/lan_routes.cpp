#include "client/lib/core/vpn/lan_routes.hpp"

namespace velmo::client {
namespace {

const QStringList& localNetworks() {
  static const QStringList networks{"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16",
                                    "224.0.0.0/4"};
  return networks;
}

AddressRange rangeOf(const Cidr& cidr) { return {cidr.address, cidr._last()}; }

QStringList cidrTexts(const QList<AddressRange>& ranges) {
  QStringList texts;
  for (const AddressRange& range : ranges)
    for (const Cidr& block : ranges::_cidrs(range)) texts.append(block.toString());
  return texts;
}

}  // namespace

LanRoutes LanRoutes::forTunnel(const QList<Cidr>& bypass, const QStringList& tunnel) {
  QList<AddressRange> outside;
  for (const QString& network : localNetworks()) outside.append(rangeOf(Cidr::parse(network)));
  for (const Cidr& network : bypass) outside.append(rangeOf(network));
  outside = ranges::_merge(std::move(outside));
  for (const QString& network : tunnel) outside = ranges::_cut(outside, {rangeOf(Cidr::parse(network))});
  const QList<AddressRange> inside = ranges::_cut({{0, ranges::lastAddress}}, outside);
  return LanRoutes{cidrTexts(outside), cidrTexts(inside)};
}

LanRoutes LanRoutes::limited(const QList<Cidr>& bypass, const QStringList& tunnel, RouteStyle style) {
  const auto withFirst = [&](qsizetype count) {
    LanRoutes routes = forTunnel(bypass.first(count), tunnel);
    routes.style = style;
    return routes;
  };
  LanRoutes all = withFirst(bypass.size());
  if (all.selected().size() <= routeLimit) return all;

  // Fewer bypass entries never give a longer list in practice, so a binary search over the kept prefix
  // finds the most entries that fit in about log2(n) computations.
  LanRoutes best = withFirst(0);
  qsizetype lo = 0;
  qsizetype hi = bypass.size();
  while (lo <= hi) {
    const qsizetype mid = (lo + hi) / 2;
    LanRoutes candidate = withFirst(mid);
    if (candidate.selected().size() > routeLimit) {
      hi = mid - 1;
    } else {
      best = std::move(candidate);
      lo = mid + 1;
    }
  }
  return best;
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
