#pragma once
// An engine that never brings a tunnel up: for screens that only need a ConnectionController's node
// list and selection.

#include "client/lib/core/vpn/vpn_engine.hpp"

namespace velmo::client::testing {

class IdleVpnEngine final : public VpnEngine {
 public:
  [[nodiscard]] VpnStatus currentStatus() const override { return {}; }
  QCoro::Task<bool> requestPermission() override { co_return false; }
  QCoro::Task<> startWireGuard(WireGuardSpec) override { co_return; }
  QCoro::Task<> startXray(XraySpec) override { co_return; }
  QCoro::Task<> stop() override { co_return; }
  QCoro::Task<std::optional<VpnStats>> stats() override { co_return std::nullopt; }
  QCoro::Task<> dispose() override { co_return; }
};

}  // namespace velmo::client::testing
