/*
 * Turns raw IP packets into checked ParsedPacket views, and addresses plus segments or payloads
 * back into raw packets. Parsing goes from the version nibble to an IPv4 or IPv6 header parser,
 * and both end in one transport parser; the first failed check ends it with a Rejection. Building
 * goes the other way: the IP header is written first into a zeroed buffer sized for the whole
 * packet, then the transport header, payload and checksum behind it. No state is kept between
 * calls. A parsed payload is a span into the caller's packet, so it is valid only as long as those
 * bytes are.
 */
#include "netstack/packet.hpp"

#include <array>
#include <cstring>

#include "tun/gso.hpp"

namespace velmo::netstack {

namespace {

// Reads in network byte order without a bounds check, so each parser compares lengths before it
// loads a field.
uint16_t load16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}
uint32_t load32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(load16(bytes, at)) << 16 | load16(bytes, at + 2);
}
void store16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}
void store32(uint8_t* at, uint32_t value) {
  store16(at, static_cast<uint16_t>(value >> 16));
  store16(at + 2, static_cast<uint16_t>(value));
}

// The ones' complement sum of the pseudo-header, for the transport checksum.
uint32_t pseudoHeaderSum(const FlowAddress& address, uint8_t protocol, size_t transportBytes) {
  uint32_t sum = 0;
  auto add = [&](std::span<const uint8_t> bytes) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) sum += load16(bytes, i);
  };
  add(address.source.bytes());
  add(address.destination.bytes());
  sum += protocol;
  sum += static_cast<uint32_t>(transportBytes >> 16) + static_cast<uint32_t>(transportBytes & 0xffff);
  return sum;
}

// Starts from a fresh packet, so a rejection carries no half-filled address or protocol.
ParsedPacket rejected(Rejection why) {
  ParsedPacket packet;
  packet.rejection = why;
  return packet;
}

// A broken option ends the walk but does not reject the segment; what was read before it stays.
// For the bytes 2 4 5 180 1 3 3 7 the first option gives an MSS of 5 * 256 + 180 = 1460, the 1 is
// skipped, and the last three give a window scale of 7. The scale is stored as received;
// TcpConnection caps it at 14.
void parseTcpOptions(std::span<const uint8_t> options, TcpOptions& out) {
  size_t i = 0;
  while (i < options.size()) {
    const uint8_t kind = options[i];
    if (kind == 0) break;  // end of options
    if (kind == 1) {       // no-operation
      ++i;
      continue;
    }
    // The length byte counts the kind and itself, so less than 2 is invalid, and 0 would keep the
    // loop in place for good. The last test keeps the loads below inside the options.
    if (i + 1 >= options.size() || options[i + 1] < 2 || i + options[i + 1] > options.size()) break;
    const uint8_t length = options[i + 1];
    if (kind == 2 && length == 4) out.mss = load16(options, i + 2);
    if (kind == 3 && length == 3) out.windowScale = options[i + 2];
    i += length;
  }
}

ParsedPacket parseTransport(ParsedPacket packet, std::span<const uint8_t> transport) {
  const uint32_t pseudo = pseudoHeaderSum(packet.address, packet.protocol, transport.size());
  if (packet.protocol == kProtocolTcp) {
    if (transport.size() < 20) return rejected(Rejection::malformed);
    // The upper nibble counts 32-bit words: 5 means 20 bytes, the minimum, and 15 means 60.
    const size_t headerBytes = static_cast<size_t>(transport[12] >> 4) * 4;
    if (headerBytes < 20 || headerBytes > transport.size()) return rejected(Rejection::malformed);
    // Summed with the stored checksum included, an intact segment gives 0.
    if (tun::internetChecksum(transport, pseudo) != 0) return rejected(Rejection::malformed);
    packet.address.sourcePort = load16(transport, 0);
    packet.address.destinationPort = load16(transport, 2);
    TcpSegment& segment = packet.tcp;
    segment.sequence = load32(transport, 4);
    segment.acknowledgement = load32(transport, 8);
    segment.flags = transport[13] & 0x1f;  // URG, ECE and CWR are not used
    segment.window = load16(transport, 14);
    if (segment.flags & tcp_flags::syn)
      parseTcpOptions(transport.subspan(20, headerBytes - 20), segment.options);
    segment.payload = transport.subspan(headerBytes);
    return packet;
  }
  // UDP
  if (transport.size() < 8) return rejected(Rejection::malformed);
  const size_t length = load16(transport, 4);
  if (length < 8 || length > transport.size()) return rejected(Rejection::malformed);
  // Bytes after the UDP length are cut off, and the checksum below takes this shorter length into
  // its pseudo-header instead of the size passed in.
  transport = transport.first(length);
  // A zero checksum means none was computed, which IPv6 forbids.
  if (load16(transport, 6) != 0 || packet.address.source.isV6()) {
    if (tun::internetChecksum(transport, pseudoHeaderSum(packet.address, kProtocolUdp, length)) != 0) {
      return rejected(Rejection::malformed);
    }
  }
  packet.address.sourcePort = load16(transport, 0);
  packet.address.destinationPort = load16(transport, 2);
  if (packet.address.sourcePort == 0 || packet.address.destinationPort == 0) {
    return rejected(Rejection::malformed);
  }
  packet.udp = transport.subspan(8);
  return packet;
}

ParsedPacket parseV4(std::span<const uint8_t> bytes) {
  if (bytes.size() < 20) return rejected(Rejection::malformed);
  const size_t headerBytes = static_cast<size_t>(bytes[0] & 0x0f) * 4;
  const size_t total = load16(bytes, 2);
  // A buffer longer than the total length is accepted; the surplus is left out when the transport
  // part is cut below.
  if (headerBytes < 20 || total < headerBytes || total > bytes.size()) return rejected(Rejection::malformed);
  if (tun::internetChecksum(bytes.first(headerBytes)) != 0) return rejected(Rejection::malformed);
  // The mask leaves out DF, so an ordinary 0x4000 passes, while 0x2000 (more fragments) or a
  // nonzero offset does not.
  if ((load16(bytes, 6) & 0x3fff) != 0) return rejected(Rejection::fragment);  // MF or an offset
  ParsedPacket packet;
  packet.protocol = bytes[9];
  if (packet.protocol == kProtocolIcmp) return rejected(Rejection::icmp);
  if (packet.protocol != kProtocolTcp && packet.protocol != kProtocolUdp)
    return rejected(Rejection::unsupported);
  std::array<uint8_t, 4> source, destination;
  std::memcpy(source.data(), bytes.data() + 12, 4);
  std::memcpy(destination.data(), bytes.data() + 16, 4);
  packet.address.source = IpAddress::v4(source);
  packet.address.destination = IpAddress::v4(destination);
  return parseTransport(std::move(packet), bytes.subspan(headerBytes, total - headerBytes));
}

ParsedPacket parseV6(std::span<const uint8_t> bytes) {
  if (bytes.size() < 40) return rejected(Rejection::malformed);
  const size_t total = 40 + static_cast<size_t>(load16(bytes, 4));
  if (total > bytes.size()) return rejected(Rejection::malformed);
  uint8_t next = bytes[6];
  size_t offset = 40;
  // Hop-by-hop, routing and destination options are skipped; anything they ask of a router is moot here.
  while (next == 0 || next == 43 || next == 60) {
    // Ensures that the next-header and length bytes can be read.
    if (offset + 8 > total) return rejected(Rejection::malformed);
    const uint8_t following = bytes[offset];
    // The length byte counts 8-byte units after the first, so 0 means 8 bytes and 2 means 24. Each
    // round moves on by at least 8, which ends the loop.
    offset += (static_cast<size_t>(bytes[offset + 1]) + 1) * 8;
    if (offset > total) return rejected(Rejection::malformed);
    next = following;
  }
  if (next == 44) return rejected(Rejection::fragment);
  if (next == kProtocolIcmpV6) return rejected(Rejection::icmp);
  if (next != kProtocolTcp && next != kProtocolUdp) return rejected(Rejection::unsupported);
  ParsedPacket packet;
  packet.protocol = next;
  std::array<uint8_t, 16> source, destination;
  std::memcpy(source.data(), bytes.data() + 8, 16);
  std::memcpy(destination.data(), bytes.data() + 24, 16);
  packet.address.source = IpAddress::v6(source);
  packet.address.destination = IpAddress::v6(destination);
  // Extension headers are excluded here, so the transport size matches what the checksum covers.
  return parseTransport(std::move(packet), bytes.subspan(offset, total - offset));
}

// Writes the IP header for `transportBytes` of `protocol` and returns the transport header's offset.
size_t writeIpHeader(std::vector<uint8_t>& out, const FlowAddress& address, uint8_t protocol,
                     size_t transportBytes) {
  // The source alone picks the family, so the destination must be of the same one. The 16-bit
  // length fields truncate, so callers must keep the packet within 65535 bytes.
  if (address.source.isV4()) {
    // Zeroing matters beyond the unset fields: the IP and transport checksums are computed while
    // their own fields still hold 0.
    out.assign(20 + transportBytes, 0);
    uint8_t* ip = out.data();
    ip[0] = 0x45;
    store16(ip + 2, static_cast<uint16_t>(out.size()));
    store16(ip + 6, 0x4000);  // DF: the kernel's path MTU discovery applies to what we send
    ip[8] = 64;
    ip[9] = protocol;
    std::memcpy(ip + 12, address.source.bytes().data(), 4);
    std::memcpy(ip + 16, address.destination.bytes().data(), 4);
    // Has to come after every other header field is set.
    store16(ip + 10, tun::internetChecksum(std::span(out).first(20)));
    return 20;
  }
  out.assign(40 + transportBytes, 0);
  uint8_t* ip = out.data();
  ip[0] = 0x60;
  store16(ip + 4, static_cast<uint16_t>(transportBytes));
  ip[6] = protocol;
  ip[7] = 64;
  std::memcpy(ip + 8, address.source.bytes().data(), 16);
  std::memcpy(ip + 24, address.destination.bytes().data(), 16);
  return 40;
}

}  // namespace

ParsedPacket parsePacket(std::span<const uint8_t> packet) {
  // Guards the read of the version nibble below.
  if (packet.empty()) return rejected(Rejection::malformed);
  switch (packet[0] >> 4) {
    case 4:
      return parseV4(packet);
    case 6:
      return parseV6(packet);
    default:
      return rejected(Rejection::malformed);
  }
}

// The payload must not point into `out`, which is overwritten before the payload is copied.
void buildTcpPacket(std::vector<uint8_t>& out, const FlowAddress& address, const TcpSegment& segment) {
  const bool syn = (segment.flags & tcp_flags::syn) != 0;
  // The window scale option takes 3 bytes and is padded with a no-operation to 4, because the
  // header length is counted in 32-bit words.
  const size_t optionBytes = syn ? 4 + (segment.options.windowScale ? 4 : 0) : 0;
  const size_t tcpBytes = 20 + optionBytes + segment.payload.size();
  const size_t at = writeIpHeader(out, address, kProtocolTcp, tcpBytes);
  uint8_t* tcp = out.data() + at;
  store16(tcp, address.sourcePort);
  store16(tcp + 2, address.destinationPort);
  store32(tcp + 4, segment.sequence);
  store32(tcp + 8, segment.acknowledgement);
  // With both options this is 28 / 4 = 7, stored as 0x70; a segment without options gives 0x50.
  tcp[12] = static_cast<uint8_t>((20 + optionBytes) / 4 << 4);
  tcp[13] = segment.flags;
  store16(tcp + 14, segment.window);
  if (syn) {
    tcp[20] = 2;
    tcp[21] = 4;
    store16(tcp + 22, segment.options.mss.value_or(536));
    if (segment.options.windowScale) {
      tcp[24] = 1;
      tcp[25] = 3;
      tcp[26] = 3;
      tcp[27] = *segment.options.windowScale;
    }
  }
  if (!segment.payload.empty())
    std::memcpy(tcp + 20 + optionBytes, segment.payload.data(), segment.payload.size());
  const uint16_t checksum =
      tun::internetChecksum(std::span(tcp, tcpBytes), pseudoHeaderSum(address, kProtocolTcp, tcpBytes));
  store16(tcp + 16, checksum);
}

void buildUdpPacket(std::vector<uint8_t>& out, const FlowAddress& address, std::span<const uint8_t> payload) {
  const size_t udpBytes = 8 + payload.size();
  const size_t at = writeIpHeader(out, address, kProtocolUdp, udpBytes);
  uint8_t* udp = out.data() + at;
  store16(udp, address.sourcePort);
  store16(udp + 2, address.destinationPort);
  store16(udp + 4, static_cast<uint16_t>(udpBytes));
  if (!payload.empty()) std::memcpy(udp + 8, payload.data(), payload.size());
  uint16_t checksum =
      tun::internetChecksum(std::span(udp, udpBytes), pseudoHeaderSum(address, kProtocolUdp, udpBytes));
  // Zero would mean that no checksum was computed; 0xffff is the same value in ones' complement
  // arithmetic.
  if (checksum == 0) checksum = 0xffff;
  store16(udp + 6, checksum);
}

// TcpConnection subtracts this from the MTU to get its MSS: 1500 leaves 1460 for IPv4 and 1440 for
// IPv6.
size_t tcpHeaderBytes(IpFamily family) { return (family == IpFamily::v4 ? 20 : 40) + 20; }
size_t udpHeaderBytes(IpFamily family) { return (family == IpFamily::v4 ? 20 : 40) + 8; }

}  // namespace velmo::netstack
