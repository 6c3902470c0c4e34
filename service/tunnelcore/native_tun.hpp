#pragma once
#include "wg/device_host.hpp"

namespace velmo::tunnelcore {

// Whether the device's interface is the platform's own TUN kind: a Wintun adapter on Windows, a
// /dev/net/tun interface on Linux. Asked of the OS, so it holds whatever the device layer reports.
[[nodiscard]] bool isNativeTunInterface(const wg::DeviceHost& device);

}  // namespace velmo::tunnelcore
