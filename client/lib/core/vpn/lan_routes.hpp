#pragma once
// The two IPv4 route lists of a start request: the networks kept outside the tunnel (local networks
// and bypassed countries, minus what the tunnel itself needs) and their complement.

#include <QList>
#include <QString>
#include <QStringList>

#include "client/lib/core/api/json.hpp"
#include "client/lib/core/vpn/cidr.hpp"
#include "client/lib/core/vpn/route_style.hpp"

namespace velmo::client {

struct LanRoutes {
  static constexpr int routeLimit = 2500;

  QStringList excluded;  // ascending CIDR texts
  QStringList included;  // ascending; with excluded, the whole IPv4 space without overlap
  RouteStyle style = RouteStyle::excluded;

  // `tunnel` holds CIDR texts that must go through the tunnel. Throws FormatException for a bad one.
  [[nodiscard]] static LanRoutes forTunnel(const QList<Cidr>& bypass, const QStringList& tunnel);
  // As forTunnel, keeping the longest prefix of `bypass` whose selected list fits the route limit.
  [[nodiscard]] static LanRoutes limited(const QList<Cidr>& bypass, const QStringList& tunnel,
                                         RouteStyle style);

  // "excludedRoutes" and "includedRoutes", in that order; the list the style does not select is empty.
  [[nodiscard]] JsonObject toMap() const;

  [[nodiscard]] const QStringList& selected() const {
    return style == RouteStyle::excluded ? excluded : included;
  }
};

// 10/8, 172.16/12, 192.168/16 and the shared address space 100.64/10 (carrier-grade NAT). Only the first
// two numbers decide, so parts above 255 are not refused.
[[nodiscard]] bool isPrivateIPv4(const QString& text);

}  // namespace velmo::client
