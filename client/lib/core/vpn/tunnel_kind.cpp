/*
 * Spells each tunnel kind as text and finds it again by comparing against those same spellings, so
 * the two directions cannot drift apart.
 */
#include "client/lib/core/vpn/tunnel_kind.hpp"

namespace velmo::client {

QString tunnelKindName(TunnelKind kind) {
  switch (kind) {
    case TunnelKind::amneziawg:
      return QStringLiteral("amneziawg");
    case TunnelKind::wireguard:
      return QStringLiteral("wireguard");
    case TunnelKind::xrayTcp:
      return QStringLiteral("xrayTcp");
    case TunnelKind::xrayXhttp:
      return QStringLiteral("xrayXhttp");
  }
  return {};
}

std::optional<TunnelKind> tunnelKindFromName(QStringView name) {
  // A kind missing from this list would be written by name but read back as nothing.
  for (TunnelKind kind :
       {TunnelKind::amneziawg, TunnelKind::wireguard, TunnelKind::xrayTcp, TunnelKind::xrayXhttp})
    if (tunnelKindName(kind) == name) return kind;
  return std::nullopt;
}

}  // namespace velmo::client
