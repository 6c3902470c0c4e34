/*
 * Supplies the offload tests with super packets, room for the segments split from them, and an
 * independent check of the results. tcpSuperPacket fills in the packet and the matching virtio-net
 * header; a test passes these to the code under test along with the views and sizes of a Buffers,
 * then reads the segments back through packet, u16 and u32. transportChecksumValid relies on the
 * reference sum and fold alone, so a mistake in the tested checksum code cannot hide itself.
 */
#pragma once
// TCP packets built byte by byte and checked with a checksum of our own, for the offload tests.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "tun/gso.hpp"

namespace velmo::tun::testing {

// A plain 16-bit-word ones' complement sum, independent of the one under test.
inline uint32_t referenceSum(std::span<const uint8_t> data) {
  uint32_t sum = 0;
  // A last byte without a partner counts as the high half of a word padded with zero. The 32-bit
  // total has room for a whole 64 KiB packet before folding.
  for (size_t i = 0; i < data.size(); i += 2) {
    sum += static_cast<uint32_t>(data[i] << 8 | (i + 1 < data.size() ? data[i + 1] : 0));
  }
  return sum;
}
// Loops because adding the carry can carry again: 0x1ffff becomes 0x10000, then 1.
inline uint16_t referenceFold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}
inline uint16_t u16(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint16_t>(p[at] << 8 | p[at + 1]);
}
inline uint32_t u32(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint32_t>(u16(p, at)) << 16 | u16(p, at + 2);
}

// A transport checksum verifies when the sum over pseudo-header and segment folds to 0xffff.
inline bool transportChecksumValid(std::span<const uint8_t> packet, bool v6, uint8_t protocol) {
  // IPv4 gives its header length in the packet; for IPv6 the transport is taken to follow the
  // fixed header, so the packet must carry no extension headers.
  const size_t ipLength = v6 ? 40 : static_cast<size_t>(packet[0] & 0x0f) * 4;
  const auto transport = packet.subspan(ipLength);
  uint32_t sum = v6 ? referenceSum(packet.subspan(8, 32)) : referenceSum(packet.subspan(12, 8));
  sum += protocol + static_cast<uint32_t>(transport.size()) + referenceSum(transport);
  return referenceFold(sum) == 0xffff;
}

struct SuperPacket {
  bool v6;
  std::vector<uint8_t> bytes;
  VirtioNetHeader header;
};

inline constexpr uint32_t kSequence = 0xfffff000;  // wraps within the packet
inline constexpr uint16_t kIpId = 0xfffe;          // wraps too

inline SuperPacket tcpSuperPacket(bool v6, size_t payload, uint16_t gsoSize, uint8_t flags) {
  const size_t ipLength = v6 ? 40 : 20;
  const size_t tcpLength = 32;  // with 12 bytes of options (timestamps)
  std::vector<uint8_t> p(ipLength + tcpLength + payload);
  if (v6) {
    p[0] = 0x60;
    p[4] = static_cast<uint8_t>((p.size() - 40) >> 8), p[5] = static_cast<uint8_t>(p.size() - 40);
    p[6] = 6, p[7] = 64;
    for (size_t i = 0; i < 32; ++i) p[8 + i] = static_cast<uint8_t>(0xa0 + i);
  } else {
    p[0] = 0x45;
    p[2] = static_cast<uint8_t>(p.size() >> 8), p[3] = static_cast<uint8_t>(p.size());
    p[4] = kIpId >> 8, p[5] = kIpId & 0xff, p[6] = 0x40;  // DF
    p[8] = 64, p[9] = 6;
    const uint8_t addresses[] = {10, 77, 0, 1, 10, 77, 0, 2};
    std::copy(std::begin(addresses), std::end(addresses), p.begin() + 12);
  }
  uint8_t* tcp = p.data() + ipLength;
  tcp[0] = 0x9c, tcp[1] = 0x40, tcp[2] = 0x14, tcp[3] = 0x51;
  tcp[4] = kSequence >> 24, tcp[5] = (kSequence >> 16) & 0xff, tcp[6] = (kSequence >> 8) & 0xff,
  tcp[7] = kSequence & 0xff;
  tcp[8] = 0x11, tcp[11] = 0x22;  // acknowledgement
  // 32 bytes are 8 words, kept in the high four bits: 0x80.
  tcp[12] = (tcpLength / 4) << 4;
  tcp[13] = flags;
  tcp[14] = 0xff, tcp[15] = 0xff;                      // window
  tcp[16] = 0xde, tcp[17] = 0xad;                      // whatever the kernel left there is replaced
  for (size_t i = 20; i < tcpLength; ++i) tcp[i] = 1;  // options: NOPs
  // The i / 251 term keeps the pattern from repeating every 256 bytes, so data copied from a wrong
  // offset shows.
  for (size_t i = 0; i < payload; ++i) p[ipLength + tcpLength + i] = static_cast<uint8_t>(i * 7 + i / 251);
  VirtioNetHeader header;
  header.flags = VirtioNetHeader::kNeedsChecksum;
  header.gsoType = v6 ? VirtioNetHeader::kGsoTcpV6 : VirtioNetHeader::kGsoTcpV4;
  header.headerLength = static_cast<uint16_t>(ipLength + tcpLength);
  header.gsoSize = gsoSize;
  header.checksumStart = static_cast<uint16_t>(ipLength);
  header.checksumOffset = 16;
  return {v6, std::move(p), header};
}

// The views point into storage, so those of a copy would still refer to the original's buffers.
// The sizes start at zero, so packet(i) is empty until a split sets sizes[i].
struct Buffers {
  explicit Buffers(size_t count, size_t size = 2048)
      : storage(count, std::vector<uint8_t>(size)), sizes(count) {
    for (auto& buffer : storage) views.emplace_back(buffer);
  }
  std::vector<std::vector<uint8_t>> storage;
  std::vector<std::span<uint8_t>> views;
  std::vector<size_t> sizes;
  std::span<const uint8_t> packet(size_t i) const { return {storage[i].data(), sizes[i]}; }
};

}  // namespace velmo::tun::testing
