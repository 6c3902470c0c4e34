#pragma once
// The connection state as the client shows it, and the counters the service reports.

#include <QMetaType>
#include <QString>
#include <cstdint>
#include <optional>

namespace velmo::client {

// The order is fixed: screens compare stages by member.
enum class VpnStage {
  disconnected,
  requestingPermission,  // never reported by the service engine; screens still show it
  connecting,
  connected,
  switchingToFallback,  // set only by the connection controller between attempts
  disconnecting,
  error,
};

// The stages in which the controller is working towards a change.
[[nodiscard]] inline bool isBusyStage(VpnStage stage) {
  return stage == VpnStage::requestingPermission || stage == VpnStage::connecting ||
         stage == VpnStage::switchingToFallback || stage == VpnStage::disconnecting;
}
// The busy stages and connected: a toggle then disconnects, and a launch action has nothing to do.
[[nodiscard]] inline bool isActiveStage(VpnStage stage) {
  return isBusyStage(stage) || stage == VpnStage::connected;
}

enum class VpnTransport { wireguard, xray };

struct VpnStatus {
  VpnStage stage = VpnStage::disconnected;
  std::optional<VpnTransport> transport;
  std::optional<QString> nodeCode;
  std::optional<QString> error;  // only with stage error

  bool operator==(const VpnStatus&) const = default;
};

struct VpnStats {
  std::int64_t bytesIn = 0;
  std::int64_t bytesOut = 0;
  bool operator==(const VpnStats&) const = default;
};

// The error code the client gives itself when the service cannot be reached or refuses a command.
inline const QString serviceUnavailableCode = QStringLiteral("service_unavailable");

}  // namespace velmo::client

Q_DECLARE_METATYPE(velmo::client::VpnStatus)

namespace velmo::client {

// The member names, as the log writes them.
[[nodiscard]] QString vpnStageName(VpnStage stage);
[[nodiscard]] QString vpnTransportName(VpnTransport transport);

}  // namespace velmo::client
