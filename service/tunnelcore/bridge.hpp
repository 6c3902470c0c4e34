#pragma once
// The tunnel library: one lock and two slots, of which at most one is filled, the proxy core or the
// WireGuard device. Every operation that touches the slots holds the lock; starts hold it throughout, so
// a counter read or a stop issued meanwhile waits for the start to finish. Lock order: this lock, then
// the network setup's.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "service/tunnelcore/proxy_core_instance.hpp"
#include "service/tunnelcore/tunnel_library.hpp"
#include "service/tunnelcore/tunnel_platform.hpp"
#include "wg/device_host.hpp"

namespace velmo::tunnelcore {

struct TunnelCounters {
  int64_t rxBytes = 0;
  int64_t txBytes = 0;
  int64_t lastHandshake = 0;
  bool operator==(const TunnelCounters&) const = default;
};

class Bridge final : public TunnelLibrary {
 public:
  explicit Bridge(std::unique_ptr<TunnelPlatform> platform);
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  [[nodiscard]] Result<> StartWireGuardWindows(const WGParams& params, const std::vector<IpPrefix>& prefixes,
                                               const std::vector<IpAddress>& dns, int mtu) override;
  [[nodiscard]] Result<> StartXrayWindows(const Params& params, const std::vector<IpPrefix>& prefixes,
                                          const std::vector<IpAddress>& dns, int mtu) override;
  std::string CheckProxy(std::string_view url, int64_t minBytes, int64_t timeLimitMs) override;
  [[nodiscard]] Result<> Stop() override;
  [[nodiscard]] Result<> StopAndBlock() override;
  [[nodiscard]] std::vector<std::string> RemoveLeftovers() override;
  int64_t RxBytes() override { return counters().rxBytes; }
  int64_t TxBytes() override { return counters().txBytes; }
  int64_t LastHandshake() override { return counters().lastHandshake; }
  std::string Version() override;

  // Never fails: anything that cannot be read reads as zero.
  [[nodiscard]] TunnelCounters counters();

 private:
  enum class KillSwitch { open, keepClosed };
  // Closes whatever runs and ends the network setup; with keepClosed the kill switch blocks first, so
  // nothing passes while the tunnel goes. Only a failure to close the proxy core is reported.
  [[nodiscard]] Result<> stopLocked(KillSwitch killSwitch = KillSwitch::open,
                                    std::span<const IpAddress> permitted = {});
  // Loads and starts the core; a core that fails to start is closed again. Fills the proxy-core slot.
  [[nodiscard]] Result<> startXrayLocked(std::string_view configJson);
  // The probe: a download through the running core, checked against the byte count within the limit.
  [[nodiscard]] Result<> checkProxy(std::string_view url, int64_t minBytes,
                                    std::chrono::milliseconds timeLimit);

  std::unique_ptr<TunnelPlatform> _platform;
  std::mutex _lock;
  // Shared with a probe that runs while a stop closes the core.
  std::shared_ptr<ProxyCoreInstance> _proxyCore;
  std::unique_ptr<wg::DeviceHost> _wireGuard;
};

}  // namespace velmo::tunnelcore
