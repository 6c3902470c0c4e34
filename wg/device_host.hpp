#pragma once
// A running device: the WireGuard device on a TUN interface with its UDP transport, timers and
// (optionally) the UAPI socket, served on its own threads. This is what velmo-wg and the service use:
//
//   auto host = openDeviceHost(tun::serviceTunOptions(mtu), {.uapiDirectory = "/var/run/wireguard"});
//   host.value()->ipcSet(configText);   // UAPI "set" body: private_key=..., public_key=..., ...
//   host.value()->up();
//   host.value()->ipcGet();              // rx_bytes, tx_bytes, last_handshake_time_sec per peer
//   host.value()->close();               // also removes the TUN interface
//
// With the UAPI directory set, `wg show velmo0` of wireguard-tools reads the device on Linux.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/service_socket_mark.hpp"
#include "tun/tun_device.hpp"
#include "wg/device.hpp"

namespace velmo::wg {

struct DeviceHostOptions {
  // Serve <directory>/<interface>.sock when set.
  std::optional<std::filesystem::path> uapiDirectory;
  // The mark on every UDP socket while no fwmark is configured: the kill switch lets marked traffic out.
  uint32_t socketMark = kServiceSocketMark;
  DeviceOptions device;
  // Error-level events of the running device (a TUN read or write that fails), one line each.
  std::function<void(const std::string&)> errorLog;
};

class DeviceHost {
 public:
  virtual ~DeviceHost() = default;

  // UAPI "set"; a rejected configuration fails with "UAPI set: errno=<n>".
  [[nodiscard]] virtual Result<> ipcSet(std::string_view config) = 0;
  [[nodiscard]] virtual Result<std::string> ipcGet() = 0;
  [[nodiscard]] virtual Result<> up() = 0;
  // Stops the device and removes the TUN interface. Idempotent.
  virtual void close() = 0;

  [[nodiscard]] virtual const std::string& interfaceName() const = 0;
  [[nodiscard]] virtual uint32_t interfaceIndex() const = 0;
  [[nodiscard]] virtual uint64_t interfaceLuid() const = 0;
};

// Opens the TUN interface and starts the device (down until up()).
[[nodiscard]] Result<std::unique_ptr<DeviceHost>> openDeviceHost(tun::TunOptions tunOptions,
                                                                 DeviceHostOptions options);

}  // namespace velmo::wg
