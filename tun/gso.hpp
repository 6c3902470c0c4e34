#pragma once
// Packets that a Linux TUN device with IFF_VNET_HDR hands over: each comes behind a virtio-net header
// that may describe a TCP segment or a run of UDP datagrams larger than the MTU (to be split here), or a
// checksum the kernel left for this side to fill in. Portable, so it is tested on its own.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/result.hpp"

namespace velmo::tun {

// struct virtio_net_hdr in the host's byte order (the tun driver's legacy layout).
struct VirtioNetHeader {
  static constexpr size_t kSize = 10;
  static constexpr uint8_t kNeedsChecksum = 1;  // VIRTIO_NET_HDR_F_NEEDS_CSUM
  static constexpr uint8_t kGsoNone = 0;
  static constexpr uint8_t kGsoTcpV4 = 1;
  static constexpr uint8_t kGsoTcpV6 = 4;
  static constexpr uint8_t kGsoUdpL4 = 5;  // UDP segmentation, both families (VIRTIO_NET_HDR_GSO_UDP_L4)
  static constexpr uint8_t kGsoEcn = 0x80;

  uint8_t flags = 0;
  uint8_t gsoType = kGsoNone;
  uint16_t headerLength = 0;  // not trusted: the real header length is worked out from the packet
  uint16_t gsoSize = 0;       // TCP payload bytes per segment
  uint16_t checksumStart = 0;
  uint16_t checksumOffset = 0;

  [[nodiscard]] static VirtioNetHeader read(std::span<const uint8_t, kSize> bytes);
  void write(std::span<uint8_t, kSize> bytes) const;
};

// How many packets `packet` becomes; an error for a header that does not fit the packet.
[[nodiscard]] Result<size_t> segmentCount(const VirtioNetHeader& header, std::span<const uint8_t> packet);

// Writes the packets that `packet` becomes into out[0..n), their sizes into sizes[0..n), with lengths,
// TCP sequence numbers and flags, IPv4 ids and checksums of each segment set as the kernel's own
// segmentation would, and returns n. `packet` itself may be changed. Needs n = segmentCount() buffers, each
// large enough for its segment.
[[nodiscard]] Result<size_t> splitPacket(const VirtioNetHeader& header, std::span<uint8_t> packet,
                                         std::span<const std::span<uint8_t>> out, std::span<size_t> sizes);

// The Internet checksum (ones' complement of the ones' complement sum) of `data`, with `initial` (a
// partial sum, e.g. of a pseudo-header) added in.
[[nodiscard]] uint16_t internetChecksum(std::span<const uint8_t> data, uint32_t initial = 0);

}  // namespace velmo::tun
