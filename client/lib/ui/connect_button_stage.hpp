#pragma once
// The connection stages as QML sees them: `ConnectionStage.connected` and so on, the same members in the
// same order as VpnStage.

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "client/lib/core/vpn/vpn_status.hpp"

namespace velmo::client {

class ConnectionStage : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("ConnectionStage only names the stages")

 public:
  enum Value {
    disconnected = int(VpnStage::disconnected),
    requestingPermission = int(VpnStage::requestingPermission),
    connecting = int(VpnStage::connecting),
    connected = int(VpnStage::connected),
    switchingToFallback = int(VpnStage::switchingToFallback),
    disconnecting = int(VpnStage::disconnecting),
    error = int(VpnStage::error),
  };
  Q_ENUM(Value)

  [[nodiscard]] static Value of(VpnStage stage) { return static_cast<Value>(stage); }
  [[nodiscard]] static VpnStage toVpnStage(Value stage) { return static_cast<VpnStage>(stage); }
};

// The stages in which the controller is working towards a change; a tap then disconnects.
[[nodiscard]] inline bool isBusyStage(VpnStage stage) {
  return stage == VpnStage::requestingPermission || stage == VpnStage::connecting ||
         stage == VpnStage::switchingToFallback || stage == VpnStage::disconnecting;
}
// The busy stages and connected.
[[nodiscard]] inline bool isActiveStage(VpnStage stage) {
  return isBusyStage(stage) || stage == VpnStage::connected;
}

}  // namespace velmo::client
