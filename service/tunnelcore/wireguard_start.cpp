// The WireGuard start: configuration text, adapter and device, network setup, device up, in that order,
// and nothing left behind when a step fails but the kill switch, which stays closed.
#include "service/tunnelcore/bridge.hpp"
#include "service/tunnelcore/wireguard_config.hpp"

namespace velmo::tunnelcore {

Result<> Bridge::StartWireGuardWindows(const WGParams& params, const std::vector<IpPrefix>& prefixes,
                                       const std::vector<IpAddress>& dns, int mtu) {
  std::lock_guard lock(_lock);
  auto config = uapiConfig(&params);
  const auto endpoint = parseNodeEndpoint(params.Endpoint);
  // The kill switch stays closed from the old tunnel to this one, open only towards the new node. A proxy
  // core that failed to close has left its slot all the same.
  std::vector<IpAddress> node;
  if (endpoint) node.push_back(endpoint->address);
  (void)stopLocked(KillSwitch::keepClosed, node);

  if (!config) return fail(std::move(config.error()));
  if (!endpoint) return fail("адрес ноды должен быть в виде IP:порт");

  auto opened = _platform->openWireGuardDevice(mtu);
  if (!opened) return fail(opened.error().wrap("адаптер туннеля"));
  std::unique_ptr<wg::DeviceHost> device = std::move(*opened);
  if (!_platform->isNativeTun(*device)) {
    device->close();
    return fail("адаптер туннеля: неожиданный тип устройства");
  }
  const TunnelInterface tunnel{
      .name = device->interfaceName(), .index = device->interfaceIndex(), .luid = device->interfaceLuid()};

  if (auto set = device->ipcSet(*config); !set) {
    device->close();
    return set;
  }
  if (auto network = _platform->setupNetwork(tunnel, endpoint->address, prefixes, dns, mtu); !network) {
    device->close();
    return network;
  }
  if (auto up = device->up(); !up) {
    _platform->blockNetwork({});
    device->close();
    return up;
  }
  _wireGuard = std::move(device);
  return {};
}

}  // namespace velmo::tunnelcore
