#pragma once
// The connection stages as QML sees them: `ConnectionStage.Connected` and so on (QML wants enum values
// capitalised), the same members in the same order as VpnStage.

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
    Disconnected = int(VpnStage::disconnected),
    RequestingPermission = int(VpnStage::requestingPermission),
    Connecting = int(VpnStage::connecting),
    Connected = int(VpnStage::connected),
    SwitchingToFallback = int(VpnStage::switchingToFallback),
    Disconnecting = int(VpnStage::disconnecting),
    Error = int(VpnStage::error),
  };
  Q_ENUM(Value)

  [[nodiscard]] static Value of(VpnStage stage) { return static_cast<Value>(stage); }
  [[nodiscard]] static VpnStage toVpnStage(Value stage) { return static_cast<VpnStage>(stage); }
};

}  // namespace velmo::client
