#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmo::tun {

// The fields of a Windows GUID, kept free of OS headers so the derivation is testable everywhere.
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  bool operator==(const Guid&) const = default;
};

// Reads 16 bytes as a GUID's in-memory layout: the first three fields little-endian, the last eight bytes
// as they stand.
[[nodiscard]] Guid guidFromBytes(std::span<const uint8_t, 16> bytes);

// "{E7F93E28-E2F5-3B70-EF41-2315C989C7C9}", the registry form.
[[nodiscard]] std::string toString(const Guid& guid);

// The adapter GUID requested for `name`: its MD5 digest read as a GUID, so the same name always yields
// the same GUID and Windows keeps the adapter's network profile from one tunnel to the next.
[[nodiscard]] Result<Guid> adapterGUID(std::string_view name);

}  // namespace velmo::tun
