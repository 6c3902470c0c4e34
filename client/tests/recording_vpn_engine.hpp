#pragma once
// A tunnel engine that brings nothing up: it writes the calls it gets into a shared list of events, so
// a test can check their order against other steps; it stays disconnected.

#include <QStringList>
#include <stdexcept>

#include "client/lib/core/vpn/vpn_engine.hpp"

namespace velmo::client::testing {

class RecordingVpnEngine final : public VpnEngine {
 public:
  explicit RecordingVpnEngine(QStringList& events) : _events(events) {}

  // The service's stop and forget commands fail, as when it can't be reached.
  bool failCommands = false;

  [[nodiscard]] VpnStatus currentStatus() const override { return {}; }
  QCoro::Task<bool> requestPermission() override { co_return true; }
  QCoro::Task<> startWireGuard(WireGuardSpec) override {
    _events << QStringLiteral("startWireGuard");
    co_return;
  }
  QCoro::Task<> startXray(XraySpec) override {
    _events << QStringLiteral("startXray");
    co_return;
  }
  QCoro::Task<> stop() override {
    _events << QStringLiteral("stop");
    if (failCommands) throw std::runtime_error("the service did not answer");
    co_return;
  }
  QCoro::Task<std::optional<VpnStats>> stats() override { co_return std::nullopt; }
  QCoro::Task<> dispose() override { co_return; }
  QCoro::Task<> forgetSaved() override {
    _events << QStringLiteral("forgetSaved");
    if (failCommands) throw std::runtime_error("the service did not answer");
    co_return;
  }

 private:
  QStringList& _events;
};

}  // namespace velmo::client::testing
