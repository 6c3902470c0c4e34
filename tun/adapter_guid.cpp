/*
 * Derives an adapter's GUID from its name: the name's bytes are hashed, the 16-byte digest is read
 * as GUID fields, and toString prints those fields.
 */
#include "tun/adapter_guid.hpp"

#include <cstdio>

#include "tun/md5.hpp"

namespace velmo::tun {

Guid guidFromBytes(std::span<const uint8_t, 16> bytes) {
  Guid guid;
  // Built by shifts, so the result does not depend on the host's byte order: 28 3E F9 E7 gives
  // 0xE7F93E28.
  guid.data1 = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  guid.data2 = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
  guid.data3 = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
  std::copy(bytes.begin() + 8, bytes.end(), guid.data4.begin());
  return guid;
}

std::string toString(const Guid& guid) {
  // 32 hex digits, four hyphens, two braces and the terminating zero.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.data1,
                guid.data2, guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3],
                guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
  return text;
}

Result<Guid> adapterGUID(std::string_view name) {
  auto digest = md5({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
  if (!digest) return fail(digest.error().wrap("adapter GUID"));
  return guidFromBytes(*digest);
}

}  // namespace velmo::tun
