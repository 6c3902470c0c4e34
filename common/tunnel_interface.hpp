#pragma once
#include <cstdint>
#include <string>

namespace velmo {

// The tunnel adapter. Windows identifies it by its LUID; Linux by its name (rules match on the name, so
// they keep working if the device is recreated with a new index) and its index.
struct TunnelInterface {
  std::string name;    // Linux: e.g. "velmo0"
  uint32_t index = 0;  // Linux: ifindex
  uint64_t luid = 0;   // Windows: NET_LUID.Value
  bool operator==(const TunnelInterface&) const = default;
};

}  // namespace velmo
