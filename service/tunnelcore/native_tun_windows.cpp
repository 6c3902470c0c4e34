// Wintun adapters are layer-3 virtual adapters: their interface type is IF_TYPE_PROP_VIRTUAL.
// The IP Helper headers only compile in this order.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include "service/tunnelcore/native_tun.hpp"

namespace velmo::tunnelcore {

bool isNativeTunInterface(const wg::DeviceHost& device) {
  if (device.interfaceLuid() == 0) return false;
  MIB_IF_ROW2 row{};
  row.InterfaceLuid.Value = device.interfaceLuid();
  if (GetIfEntry2(&row) != NO_ERROR) return false;
  return row.Type == IF_TYPE_PROP_VIRTUAL;
}

}  // namespace velmo::tunnelcore
