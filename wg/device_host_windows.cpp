// Windows: the device on a Wintun adapter with Winsock sockets. The service configures it in process
// (ipcSet/ipcGet), so no UAPI named pipe is served; options.uapiDirectory is ignored.
#include "wg/device_host_asio.hpp"
#include "wg/udp_transport_windows.hpp"

namespace velmo::wg {

Result<std::unique_ptr<DeviceHost>> openDeviceHost(tun::TunOptions tunOptions, DeviceHostOptions options) {
  auto io = std::make_unique<boost::asio::io_context>(AsioDeviceHost::ioThreads);
  auto tun = tun::openTun(*io, std::move(tunOptions));
  if (!tun) return fail(tun.error().wrap("WireGuard device"));
  auto transport = std::make_unique<WindowsUdpTransport>();
  WindowsUdpTransport& udp = *transport;
  auto host = std::make_unique<AsioDeviceHost>(std::move(io), std::move(*tun), std::move(transport),
                                               options.device, options.errorLog);
  udp.setReceiveHandler(
      [device = &host->device()](std::span<const Datagram> batch) { device->receiveDatagrams(batch); });
  host->start();
  return std::unique_ptr<DeviceHost>(std::move(host));
}

}  // namespace velmo::wg
