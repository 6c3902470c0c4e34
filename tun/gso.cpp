/*
 * Turns an oversized packet from the kernel into packets of ordinary size, or completes the
 * checksum of one that needs no splitting. segmentLayout first checks the virtio-net header
 * against the packet's bytes and finds where headers end and payload starts. splitPacket relies on
 * those bounds, copies the headers in front of each slice of payload and then rewrites the
 * lengths, ids, sequence numbers, flags and checksums that differ. The checksums rest on sumWords,
 * whose unfolded result can be added to other partial sums before one final fold.
 */
#include "tun/gso.hpp"

#include "tun/packet_bytes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

namespace velmo::tun {

namespace {

using namespace wire;

constexpr uint8_t kProtocolTcp = 6;
constexpr uint8_t kProtocolUdp = 17;
constexpr uint8_t kTcpFin = 0x01;
constexpr uint8_t kTcpPsh = 0x08;
constexpr uint8_t kTcpCwr = 0x80;

// The ones' complement sum of big-endian 16-bit words, not yet folded.
uint64_t sumWords(std::span<const uint8_t> data) {
  // Adding native 32-bit words gives the same folded sum in the host's byte order, to be swapped once at
  // the end. Four independent accumulators let the compiler use vector adds.
  std::array<uint64_t, 4> lanes{};
  size_t at = 0;
  for (; at + 16 <= data.size(); at += 16) {
    std::array<uint32_t, 4> words;
    std::memcpy(words.data(), data.data() + at, 16);
    for (size_t lane = 0; lane < 4; ++lane) lanes[lane] += words[lane];
  }
  uint64_t native = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  // From here on fewer than 16 bytes are left; after this loop, at most one 16-bit word and one
  // single byte.
  for (; at + 4 <= data.size(); at += 4) {
    uint32_t word;
    std::memcpy(&word, data.data() + at, 4);
    native += word;
  }
  while (native >> 16) native = (native & 0xffff) + (native >> 16);
  auto folded = static_cast<uint16_t>(native);
  // Swapping the bytes of the folded sum equals summing swapped words. Bytes 00 01 00 02 load as
  // 0x02000100 on a little-endian host, fold to 0x0300 and swap to 0x0003, which is 1 + 2.
  if constexpr (std::endian::native == std::endian::little) {
    folded = static_cast<uint16_t>(folded << 8 | folded >> 8);
  }
  uint64_t sum = folded;
  for (; at + 1 < data.size(); at += 2) sum += loadU16(data, at);
  // An odd last byte counts as the high half of a word padded with zero, so data summed in parts
  // may have an odd length only in its last part.
  if (at < data.size()) sum += static_cast<uint64_t>(data[at]) << 8;
  return sum;
}

struct SegmentLayout {
  bool v6 = false;
  bool udp = false;
  size_t transport = 0;     // where the TCP or UDP header starts
  size_t headerLength = 0;  // IP and transport headers
  size_t payloadLength = 0;
};

// Checks that the header describes this packet and measures its parts. Each length is compared
// with the packet's size before bytes behind it are read or it is subtracted, so the order of the
// checks matters.
Result<SegmentLayout> segmentLayout(const VirtioNetHeader& header, std::span<const uint8_t> packet) {
  auto bad = [](std::string what) { return fail("offload packet: " + what); };
  // The ECN bit only accompanies a TCP type: 0x81 is handled as type 1.
  const uint8_t gso = header.gsoType & static_cast<uint8_t>(~VirtioNetHeader::kGsoEcn);
  if (packet.empty()) return bad("empty");
  SegmentLayout layout;
  const uint8_t version = packet[0] >> 4;
  // One UDP type serves both families, so the packet's own version nibble decides between them.
  layout.udp = gso == VirtioNetHeader::kGsoUdpL4;
  const uint8_t protocol = layout.udp ? kProtocolUdp : kProtocolTcp;
  if (gso == VirtioNetHeader::kGsoTcpV4 || (layout.udp && version == 4)) {
    if (version != 4 || packet.size() < 20 || packet[9] != protocol)
      return bad("segment type does not fit IPv4");
    // The low nibble counts 4-byte words: 5 means a 20-byte header, and checksumStart must then be
    // 20.
    if (static_cast<size_t>(packet[0] & 0x0f) * 4 != header.checksumStart) {
      return bad("transport header not after the IPv4 header");
    }
  } else if (gso == VirtioNetHeader::kGsoTcpV6 || (layout.udp && version == 6)) {
    if (version != 6 || packet.size() < 40) return bad("segment type does not fit IPv6");
    // Only a lower bound, unlike IPv4: a larger value makes the bytes between the fixed header and
    // the transport header part of the copied headers.
    if (header.checksumStart < 40) return bad("transport header inside the IPv6 header");
    layout.v6 = true;
  } else {
    return bad("unsupported segmentation type " + std::to_string(header.gsoType));
  }
  layout.transport = header.checksumStart;
  if (layout.udp) {
    layout.headerLength = layout.transport + 8;
    if (layout.headerLength > packet.size()) return bad("UDP header cut off");
  } else {
    if (layout.transport + 20 > packet.size()) return bad("TCP header cut off");
    // The data offset is the high nibble, in 4-byte words: 0x80 gives 8 words, or 32 bytes with
    // options.
    const size_t tcpHeaderLength = static_cast<size_t>(packet[layout.transport + 12] >> 4) * 4;
    layout.headerLength = layout.transport + tcpHeaderLength;
    if (tcpHeaderLength < 20 || layout.headerLength > packet.size()) return bad("TCP header cut off");
  }
  layout.payloadLength = packet.size() - layout.headerLength;
  // The segment count divides by gsoSize, and an empty payload would yield no segments at all.
  if (header.gsoSize == 0 || layout.payloadLength == 0) return bad("segment without payload or size");
  return layout;
}

// Fills in the checksum that the kernel left partial: it holds the pseudo-header sum already.
Result<> completeChecksum(const VirtioNetHeader& header, std::span<uint8_t> packet) {
  // Widened before adding, so two 16-bit values cannot wrap. The bounds check below also
  // guarantees that checksumStart lies inside the packet for subspan.
  const size_t at = static_cast<size_t>(header.checksumStart) + header.checksumOffset;
  if (at + 2 > packet.size()) return fail("offload packet: checksum field outside the packet");
  // The sum includes the checksum field itself, and this is how the pseudo-header's share gets in.
  const uint16_t sum = internetChecksum(packet.subspan(header.checksumStart));
  storeU16(packet, at, sum);
  return {};
}

}  // namespace

// Copies the fields without conversion, as they are in host byte order; memcpy because the bytes
// need not be aligned.
VirtioNetHeader VirtioNetHeader::read(std::span<const uint8_t, kSize> bytes) {
  VirtioNetHeader header;
  header.flags = bytes[0];
  header.gsoType = bytes[1];
  std::memcpy(&header.headerLength, bytes.data() + 2, 2);
  std::memcpy(&header.gsoSize, bytes.data() + 4, 2);
  std::memcpy(&header.checksumStart, bytes.data() + 6, 2);
  std::memcpy(&header.checksumOffset, bytes.data() + 8, 2);
  return header;
}

void VirtioNetHeader::write(std::span<uint8_t, kSize> bytes) const {
  bytes[0] = flags;
  bytes[1] = gsoType;
  std::memcpy(bytes.data() + 2, &headerLength, 2);
  std::memcpy(bytes.data() + 4, &gsoSize, 2);
  std::memcpy(bytes.data() + 6, &checksumStart, 2);
  std::memcpy(bytes.data() + 8, &checksumOffset, 2);
}

uint16_t internetChecksum(std::span<const uint8_t> data, uint32_t initial) {
  return static_cast<uint16_t>(~fold(sumWords(data) + initial));
}

Result<size_t> segmentCount(const VirtioNetHeader& header, std::span<const uint8_t> packet) {
  if (header.gsoType == VirtioNetHeader::kGsoNone) return 1;
  auto layout = segmentLayout(header, packet);
  if (!layout) return fail(layout.error());
  // Rounds up: 3000 payload bytes at 1448 per segment give 4447 / 1448 = 3 segments.
  return (layout->payloadLength + header.gsoSize - 1) / header.gsoSize;
}

// An unsegmented packet is completed in place and copied. A segmented one is only read, so it is
// unchanged if a buffer turns out too small, though earlier buffers and sizes may already be
// written.
Result<size_t> splitPacket(const VirtioNetHeader& header, std::span<uint8_t> packet,
                           std::span<const std::span<uint8_t>> out, std::span<size_t> sizes) {
  if (out.empty() || sizes.size() < out.size()) return fail("offload packet: no buffer to split into");
  if (header.gsoType == VirtioNetHeader::kGsoNone) {
    // Checked first: a caller may retry with larger buffers, and the checksum must be filled in once.
    if (out[0].size() < packet.size()) return fail("offload packet: buffer too small");
    if (header.flags & VirtioNetHeader::kNeedsChecksum) {
      if (auto completed = completeChecksum(header, packet); !completed) return fail(completed.error());
    }
    std::ranges::copy(packet, out[0].begin());
    sizes[0] = packet.size();
    return 1;
  }

  auto layout = segmentLayout(header, packet);
  if (!layout) return fail(layout.error());
  const size_t count = (layout->payloadLength + header.gsoSize - 1) / header.gsoSize;
  if (out.size() < count) return fail("offload packet: too few buffers");

  const std::span<const uint8_t> headers = packet.first(layout->headerLength);
  const size_t transport = layout->transport;
  const uint8_t protocol = layout->udp ? kProtocolUdp : kProtocolTcp;
  const uint32_t sequence = layout->udp ? 0 : loadU32(packet, transport + 4);
  const uint8_t tcpFlags = layout->udp ? 0 : packet[transport + 13];
  const uint16_t ipv4Id = layout->v6 ? 0 : loadU16(packet, 4);
  // The pseudo-header's addresses are the same for every segment.
  const uint64_t addressSum = layout->v6 ? sumWords(packet.subspan(8, 32)) : sumWords(packet.subspan(12, 8));

  for (size_t i = 0; i < count; ++i) {
    const size_t offset = i * header.gsoSize;
    // The last segment takes the rest: of 3000 bytes at 1448 each, the third starts at offset 2896
    // and carries 104.
    const size_t payload = std::min<size_t>(header.gsoSize, layout->payloadLength - offset);
    const size_t size = layout->headerLength + payload;
    const std::span<uint8_t> segment = out[i];
    if (segment.size() < size) return fail("offload packet: buffer too small");
    std::memcpy(segment.data(), headers.data(), headers.size());
    std::memcpy(segment.data() + headers.size(), packet.data() + layout->headerLength + offset, payload);

    if (layout->v6) {
      // The IPv6 length field leaves out the fixed 40-byte header but counts whatever follows it.
      storeU16(segment, 4, static_cast<uint16_t>(size - 40));
    } else {
      storeU16(segment, 2, static_cast<uint16_t>(size));
      // Each segment is a packet of its own with the next id; the cast lets 0xffff wrap to 0.
      storeU16(segment, 4, static_cast<uint16_t>(ipv4Id + i));
      // The checksum covers its own field, which must be zero while the header is summed.
      storeU16(segment, 10, 0);
      storeU16(segment, 10, internetChecksum(segment.first(transport)));
    }
    const size_t transportLength = size - transport;
    size_t checksumAt = transport + 16;
    if (layout->udp) {
      storeU16(segment, transport + 4, static_cast<uint16_t>(transportLength));
      checksumAt = transport + 6;
    } else {
      // The sequence number advances by the payload bytes already sent and wraps modulo 2^32, as
      // TCP expects.
      storeU32(segment, transport + 4, sequence + static_cast<uint32_t>(offset));
      uint8_t flags = tcpFlags;
      // CWR is a one-time signal and stays on the first segment; FIN and PSH apply to the end of
      // the data and stay on the last.
      if (i != 0) flags &= static_cast<uint8_t>(~kTcpCwr);
      if (i + 1 != count) flags &= static_cast<uint8_t>(~(kTcpFin | kTcpPsh));
      segment[transport + 13] = flags;
    }
    storeU16(segment, checksumAt, 0);
    // Protocol and length can be added as plain numbers, since the fold reduces them like any
    // other 16-bit words.
    const uint64_t pseudo = addressSum + protocol + transportLength;
    auto checksum =
        static_cast<uint16_t>(~fold(sumWords(segment.subspan(transport, transportLength)) + pseudo));
    if (layout->udp && checksum == 0) checksum = 0xffff;  // 0 would mean "no checksum"
    storeU16(segment, checksumAt, checksum);
    sizes[i] = size;
  }
  return count;
}

}  // namespace velmo::tun
