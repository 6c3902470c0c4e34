#pragma once
// What the connection controller asks of the component that brings tunnels up and down.

#include <qcoro/qcorotask.h>
#include <QObject>
#include <optional>

#include "client/lib/core/vpn/route_style.hpp"
#include "client/lib/core/vpn/tunnel_specs.hpp"
#include "client/lib/core/vpn/vpn_status.hpp"

namespace velmo::client {

// No engine of this system reports health; the connection check then asks the backend.
struct VpnHealth {};

class VpnEngine : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  [[nodiscard]] virtual VpnStatus currentStatus() const = 0;
  virtual QCoro::Task<bool> requestPermission() = 0;
  virtual QCoro::Task<> startWireGuard(WireGuardSpec spec) = 0;
  virtual QCoro::Task<> startXray(XraySpec spec) = 0;
  virtual QCoro::Task<> stop() = 0;
  virtual QCoro::Task<std::optional<VpnStats>> stats() = 0;
  virtual QCoro::Task<> dispose() = 0;

  virtual QCoro::Task<RouteStyle> routeStyle();
  virtual QCoro::Task<std::optional<QString>> takeLaunchAction();
  virtual QCoro::Task<std::optional<VpnHealth>> health();
  virtual QCoro::Task<> forgetSaved();

 signals:
  // Changes only, delivered after the step that published them has finished.
  void statusChanged(const velmo::client::VpnStatus& status);
};

}  // namespace velmo::client
