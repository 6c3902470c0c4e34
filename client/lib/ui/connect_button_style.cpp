/*
 * Maps a connection stage to colour roles, an icon and a kind of glow, and keeps the object that
 * QML binds to in step with it. setStage stores the stage together with the look derived from it,
 * setPulse stores the position of the animation, and the glow's opacity is computed from both
 * whenever it is read. Each setter updates its fields before it signals, since bindings read them
 * back at once.
 */
#include "client/lib/ui/connect_button_style.hpp"

namespace velmo::client {

ConnectButtonLook connectButtonLook(VpnStage stage) {
  const QString accent = QStringLiteral("accent");
  switch (stage) {
    case VpnStage::connected:
      return {QStringLiteral("success"), ConnectIcon::padlock, ConnectGlow::steady,
              QStringLiteral("success")};
    case VpnStage::error:
      return {QStringLiteral("danger"), ConnectIcon::exclamation, ConnectGlow::none, {}};
    case VpnStage::switchingToFallback:
      // The ring warns that the network blocks the first way; the glow still says "working on it".
      return {QStringLiteral("warning"), ConnectIcon::power, ConnectGlow::pulsing, accent};
    case VpnStage::requestingPermission:
    case VpnStage::connecting:
    case VpnStage::disconnecting:
      return {accent, ConnectIcon::power, ConnectGlow::pulsing, accent};
    case VpnStage::disconnected:
      // No default label, so that the compiler can warn about a stage that is not handled here.
      break;
  }
  return {QStringLiteral("outline"), ConnectIcon::power, ConnectGlow::none, {}};
}

double connectGlowOpacity(ConnectGlow glow, double pulse) {
  switch (glow) {
    case ConnectGlow::steady:
      return 0.22;
    case ConnectGlow::pulsing:
      // Runs from 0.15 at pulse 0 to 0.40 at pulse 1; halfway it is 0.275.
      return 0.15 + 0.25 * pulse;
    case ConnectGlow::none:
      break;
  }
  return 0;
}

QString connectIconName(ConnectIcon icon) {
  switch (icon) {
    case ConnectIcon::padlock:
      return QStringLiteral("padlock");
    case ConnectIcon::exclamation:
      return QStringLiteral("exclamation");
    case ConnectIcon::power:
      break;
  }
  return QStringLiteral("power");
}

void ConnectButtonStyle::setStage(ConnectionStage::Value stage) {
  const VpnStage next = ConnectionStage::toVpnStage(stage);
  if (next == _stage) return;
  _stage = next;
  _look = connectButtonLook(next);
  emit changed();
  // The opacity depends on the kind of glow too, and its property has a notify signal of its own.
  emit glowOpacityChanged();
}

void ConnectButtonStyle::setPulse(double pulse) {
  if (pulse == _pulse) return;
  _pulse = pulse;
  emit glowOpacityChanged();
}

}  // namespace velmo::client
