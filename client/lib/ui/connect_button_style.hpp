#pragma once
// How the connect button looks in each stage: the colour role of its ring and icon, the icon, and its
// glow (a steady one when connected, a pulsing one while busy). QML draws it; the rules live here.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "client/lib/ui/connect_button_stage.hpp"

namespace velmo::client {

enum class ConnectIcon { power, padlock, exclamation };
enum class ConnectGlow { none, steady, pulsing };

struct ConnectButtonLook {
  QString ringRole;  // a colour role of the theme: "success", "danger", "warning", "accent", "outline"
  ConnectIcon icon = ConnectIcon::power;
  ConnectGlow glow = ConnectGlow::none;
  QString glowRole;  // empty without a glow

  bool operator==(const ConnectButtonLook&) const = default;
};

[[nodiscard]] ConnectButtonLook connectButtonLook(VpnStage stage);
// The glow's opacity; `pulse` runs from 0 to 1 and back while the glow pulses.
[[nodiscard]] double connectGlowOpacity(ConnectGlow glow, double pulse);
[[nodiscard]] QString connectIconName(ConnectIcon icon);

class ConnectButtonStyle : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(velmo::client::ConnectionStage::Value stage READ stage WRITE setStage NOTIFY changed)
  Q_PROPERTY(QString ringRole READ ringRole NOTIFY changed)
  Q_PROPERTY(QString icon READ icon NOTIFY changed)
  Q_PROPERTY(QString glowRole READ glowRole NOTIFY changed)
  Q_PROPERTY(bool steadyGlow READ steadyGlow NOTIFY changed)
  Q_PROPERTY(bool pulsing READ pulsing NOTIFY changed)
  // A tap connects (idle stages) rather than disconnects.
  Q_PROPERTY(bool tapConnects READ tapConnects NOTIFY changed)
  // The pulse, 0 to 1 and back while the glow pulses, and the glow's opacity it gives.
  Q_PROPERTY(double pulse READ pulse WRITE setPulse NOTIFY glowOpacityChanged)
  Q_PROPERTY(double glowOpacity READ glowOpacity NOTIFY glowOpacityChanged)

 public:
  using QObject::QObject;

  [[nodiscard]] ConnectionStage::Value stage() const { return ConnectionStage::of(_stage); }
  void setStage(ConnectionStage::Value stage);
  [[nodiscard]] QString ringRole() const { return _look.ringRole; }
  [[nodiscard]] QString icon() const { return connectIconName(_look.icon); }
  [[nodiscard]] QString glowRole() const { return _look.glowRole; }
  [[nodiscard]] bool steadyGlow() const { return _look.glow == ConnectGlow::steady; }
  [[nodiscard]] bool pulsing() const { return _look.glow == ConnectGlow::pulsing; }
  [[nodiscard]] bool tapConnects() const { return !isActiveStage(_stage); }

  [[nodiscard]] double pulse() const { return _pulse; }
  void setPulse(double pulse);
  [[nodiscard]] double glowOpacity() const { return connectGlowOpacity(_look.glow, _pulse); }

 signals:
  void changed();
  void glowOpacityChanged();

 private:
  VpnStage _stage = VpnStage::disconnected;
  ConnectButtonLook _look = connectButtonLook(VpnStage::disconnected);
  double _pulse = 0;
};

}  // namespace velmo::client
