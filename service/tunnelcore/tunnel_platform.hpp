#pragma once
// What the tunnel library's operations need from the machine: the TUN adapter with a WireGuard device on
// it, the proxy core, and the network setup. The service runs on the system's; tests drive the slot rules
// and the start's order of steps through their own.
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ip.hpp"
#include "common/result.hpp"
#include "common/tunnel_interface.hpp"
#include "service/tunnelcore/proxy_core_instance.hpp"
#include "service/tunnelcore/tunnel_library.hpp"
#include "wg/device_host.hpp"

namespace velmo::tunnelcore {

class TunnelPlatform {
 public:
  virtual ~TunnelPlatform() = default;

  // Creates the service's TUN adapter and a WireGuard device on it, not yet configured and down.
  [[nodiscard]] virtual Result<std::unique_ptr<wg::DeviceHost>> openWireGuardDevice(int mtu) = 0;
  // Whether the device sits on this platform's own kind of TUN adapter.
  [[nodiscard]] virtual bool isNativeTun(const wg::DeviceHost& device) = 0;

  // Reads the core's JSON configuration into a core that is not started yet.
  [[nodiscard]] virtual Result<std::shared_ptr<ProxyCoreInstance>> loadProxyCore(
      std::string_view configJson) = 0;
  // Waits for the adapter the proxy core creates, "velmo VPN"; fails after `timeout`.
  [[nodiscard]] virtual Result<TunnelInterface> waitAdapter(std::chrono::milliseconds timeout) = 0;

  [[nodiscard]] virtual Result<> setupNetwork(const TunnelInterface& tunnel, const IpAddress& server,
                                              std::span<const IpPrefix> prefixes,
                                              std::span<const IpAddress> dnsServers, int mtu) = 0;
  // Ends the network setup but keeps a kill switch that is on closed (netsetup::blockNetwork).
  virtual void blockNetwork(std::span<const IpAddress> permitted) = 0;
  virtual void teardownNetwork() = 0;
  // What an earlier run left of its network setup, put right (netsetup::removeLeftovers).
  [[nodiscard]] virtual std::vector<std::string> removeNetworkLeftovers() = 0;
};

// The machine's own: wg/ on tun/'s service adapter, and the process-wide network setup.
[[nodiscard]] std::unique_ptr<TunnelPlatform> makeSystemTunnelPlatform();

}  // namespace velmo::tunnelcore
