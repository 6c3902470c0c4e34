/*
 * Assembles the Linux host: TUN interface, UDP transport, device and, if a directory is given, the
 * UAPI server. The receive handler and server are attached before start() launches the threads, so
 * no handler runs during setup.
 */
#include "wg/device_host_asio.hpp"
#include "wg/uapi_server_linux.hpp"
#include "wg/udp_transport_linux.hpp"

namespace velmo::wg {

Result<std::unique_ptr<DeviceHost>> openDeviceHost(tun::TunOptions tunOptions, DeviceHostOptions options) {
  auto io = std::make_unique<boost::asio::io_context>(AsioDeviceHost::ioThreads);
  auto tun = tun::openTun(*io, std::move(tunOptions));
  if (!tun) return fail(tun.error().wrap("WireGuard device"));
  auto transport = std::make_unique<LinuxUdpTransport>(*io, options.socketMark);
  // Taken before the transport moves into the host, because the handler needs the device, which
  // exists only after that.
  LinuxUdpTransport& udp = *transport;
  auto host = std::make_unique<AsioDeviceHost>(std::move(io), std::move(*tun), std::move(transport),
                                               options.device, options.errorLog);
  udp.setReceiveHandler(
      [device = &host->device()](std::span<const Datagram> batch, const std::function<void()>& admitted) {
        device->receiveDatagrams(batch, admitted);
      });
  if (options.uapiDirectory) {
    auto server =
        UapiServer::listen(host->io(), host->device(), *options.uapiDirectory, host->interfaceName());
    if (!server) {
      // Closes the TUN interface again, as the caller gets no host to close.
      host->close();
      return fail(server.error().wrap("WireGuard device"));
    }
    host->keepUntilClose(std::shared_ptr<UapiServer>(std::move(*server)));
  }
  host->start();
  return std::unique_ptr<DeviceHost>(std::move(host));
}

}  // namespace velmo::wg
