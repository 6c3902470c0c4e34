#pragma once
#include <array>
#include <cstring>
#include <optional>

#include "common/ip.hpp"
#include "wg/crypto.hpp"

namespace velmo::wg {

// Source (for received packets) or destination (for packets to send) of an IP packet; nullopt if the
// bytes are not a well-formed IPv4/IPv6 header. `length` receives the packet's own total length.
inline std::optional<IpAddress> packetAddress(ByteView packet, bool source, size_t& length) {
  if (packet.empty()) return std::nullopt;
  int version = packet[0] >> 4;
  if (version == 4 && packet.size() >= 20) {
    length = size_t(packet[2]) << 8 | packet[3];
    if (length < 20 || length > packet.size()) return std::nullopt;
    size_t at = source ? 12 : 16;
    return IpAddress::v4({packet[at], packet[at + 1], packet[at + 2], packet[at + 3]});
  }
  if (version == 6 && packet.size() >= 40) {
    length = 40 + (size_t(packet[4]) << 8 | packet[5]);
    if (length > packet.size()) return std::nullopt;
    std::array<uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), packet.data() + (source ? 8 : 24), 16);
    return IpAddress::v6(bytes);
  }
  return std::nullopt;
}

}  // namespace velmo::wg
