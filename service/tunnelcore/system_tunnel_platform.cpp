// The tunnel library the service runs with: wg/ and proxycore/core on the service's TUN adapter, and the
// machine's network setup.
#include <cstdio>

#include "common/service_socket_mark.hpp"
#include "service/netsetup/netsetup.hpp"
#include "service/tunnelcore/bridge.hpp"
#include "service/tunnelcore/native_tun.hpp"
#include "service/tunnelcore/system_proxy_core.hpp"
#include "service/tunnelcore/tunnel_platform.hpp"
#include "tun/tun_device.hpp"

namespace velmo::tunnelcore {
namespace {

// The device's error-level events go to standard output (visible in debug mode), not to the service log.
void printDeviceError(const std::string& line) {
  const std::string text = "wireguard: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);  // one call, so lines of two threads never mix
  std::fflush(stdout);
}

class SystemTunnelPlatform final : public TunnelPlatform {
 public:
  Result<std::unique_ptr<wg::DeviceHost>> openWireGuardDevice(int mtu) override {
    // No UAPI socket: the service configures its device in process, and a socket path is shared by
    // every network namespace of the machine.
    wg::DeviceHostOptions options{.uapiDirectory = std::nullopt,
                                  .socketMark = kServiceSocketMark,
                                  .device = {},
                                  .errorLog = printDeviceError};
    return wg::openDeviceHost(tun::serviceTunOptions(static_cast<uint32_t>(mtu)), std::move(options));
  }

  bool isNativeTun(const wg::DeviceHost& device) override { return isNativeTunInterface(device); }

  Result<std::shared_ptr<ProxyCoreInstance>> loadProxyCore(std::string_view configJson) override {
    return loadSystemProxyCore(configJson);
  }

  Result<TunnelInterface> waitAdapter(std::chrono::milliseconds timeout) override {
    return netsetup::waitAdapter(timeout);
  }

  Result<> setupNetwork(const TunnelInterface& tunnel, const IpAddress& server,
                        std::span<const IpPrefix> prefixes, std::span<const IpAddress> dnsServers,
                        int mtu) override {
    return netsetup::setupNetwork(tunnel, server, prefixes, dnsServers, mtu);
  }

  void blockNetwork(std::span<const IpAddress> permitted) override { netsetup::blockNetwork(permitted); }
  void teardownNetwork() override { netsetup::teardownNetwork(); }
  std::vector<std::string> removeNetworkLeftovers() override { return netsetup::removeLeftovers(); }
};

}  // namespace

std::unique_ptr<TunnelPlatform> makeSystemTunnelPlatform() {
  return std::make_unique<SystemTunnelPlatform>();
}

std::unique_ptr<TunnelLibrary> makeTunnelLibrary() {
  return std::make_unique<Bridge>(makeSystemTunnelPlatform());
}

}  // namespace velmo::tunnelcore
