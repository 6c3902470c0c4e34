#pragma once
// IP packets as the netstack reads and writes them: a checked view of an incoming IPv4 or IPv6 packet
// carrying TCP or UDP, and the builders of the packets it answers with. Every field of an incoming
// packet is outside input, so parsing checks lengths, versions and checksums and names what was wrong.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/ip.hpp"

namespace velmo::netstack {

inline constexpr uint8_t kProtocolTcp = 6;
inline constexpr uint8_t kProtocolUdp = 17;
inline constexpr uint8_t kProtocolIcmp = 1;
inline constexpr uint8_t kProtocolIcmpV6 = 58;

namespace tcp_flags {
inline constexpr uint8_t fin = 0x01;
inline constexpr uint8_t syn = 0x02;
inline constexpr uint8_t rst = 0x04;
inline constexpr uint8_t psh = 0x08;
inline constexpr uint8_t ack = 0x10;
}  // namespace tcp_flags

// Where a flow's packets come from and go to, as the application on the TUN side sees it.
struct FlowAddress {
  IpAddress source;
  uint16_t sourcePort = 0;
  IpAddress destination;
  uint16_t destinationPort = 0;

  [[nodiscard]] FlowAddress reversed() const { return {destination, destinationPort, source, sourcePort}; }
  auto operator<=>(const FlowAddress&) const = default;
};

struct TcpOptions {
  std::optional<uint16_t> mss;
  std::optional<uint8_t> windowScale;
};

struct TcpSegment {
  uint32_t sequence = 0;
  uint32_t acknowledgement = 0;
  uint8_t flags = 0;
  uint16_t window = 0;
  TcpOptions options;  // read only from SYN segments
  std::span<const uint8_t> payload;
};

// Why a packet was not taken.
enum class Rejection {
  none,
  malformed,    // too short, bad version, lengths that do not fit, bad checksum, bad TCP header
  fragment,     // IP fragments are not reassembled
  icmp,         // ICMP and ICMPv6: not carried
  unsupported,  // another transport protocol
};

struct ParsedPacket {
  Rejection rejection = Rejection::none;
  uint8_t protocol = 0;
  FlowAddress address;
  TcpSegment tcp;                // protocol TCP
  std::span<const uint8_t> udp;  // protocol UDP: the datagram
};

[[nodiscard]] ParsedPacket parsePacket(std::span<const uint8_t> packet);

// Writes (replacing `out`) a TCP segment in an IP packet from address.source to address.destination (so
// replies are built from the reversed flow address), with both checksums. Options are written only for SYN
// segments.
void buildTcpPacket(std::vector<uint8_t>& out, const FlowAddress& address, const TcpSegment& segment);
void buildUdpPacket(std::vector<uint8_t>& out, const FlowAddress& address, std::span<const uint8_t> payload);

// The bytes of IP and TCP headers of a data segment (no options) and of a UDP datagram.
[[nodiscard]] size_t tcpHeaderBytes(IpFamily family);
[[nodiscard]] size_t udpHeaderBytes(IpFamily family);

}  // namespace velmo::netstack
