/*
 * Gives stages and transports their names by direct case selection. The stage switch has no
 * default, which lets a compiler warn about an unnamed stage.
 */
#include "client/lib/core/vpn/vpn_status.hpp"

namespace velmo::client {

QString vpnStageName(VpnStage stage) {
  switch (stage) {
    case VpnStage::disconnected:
      return QStringLiteral("disconnected");
    case VpnStage::requestingPermission:
      return QStringLiteral("requestingPermission");
    case VpnStage::connecting:
      return QStringLiteral("connecting");
    case VpnStage::connected:
      return QStringLiteral("connected");
    case VpnStage::switchingToFallback:
      return QStringLiteral("switchingToFallback");
    case VpnStage::disconnecting:
      return QStringLiteral("disconnecting");
    case VpnStage::error:
      return QStringLiteral("error");
  }
  // Reached only by a value outside the enum.
  return {};
}

QString vpnTransportName(VpnTransport transport) {
  // Whatever is not wireguard is named xray.
  return transport == VpnTransport::wireguard ? QStringLiteral("wireguard") : QStringLiteral("xray");
}

}  // namespace velmo::client
