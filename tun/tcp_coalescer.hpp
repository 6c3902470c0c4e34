#pragma once
// The write side of segmentation offload: consecutive TCP segments of one flow in a batch are joined
// into one large segment, as the kernel's own receive offload (GRO) would join them, so the kernel's
// stack handles one packet instead of dozens. Portable, so it is tested on its own.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tun/gso.hpp"

namespace velmo::tun {

// One write to the device: its virtio-net header and the packet behind it.
struct OffloadWrite {
  std::array<uint8_t, VirtioNetHeader::kSize> header{};
  std::span<const uint8_t> packet;
};

class TcpCoalescer {
 public:
  TcpCoalescer();
  ~TcpCoalescer();
  TcpCoalescer(const TcpCoalescer&) = delete;
  TcpCoalescer& operator=(const TcpCoalescer&) = delete;

  // The writes for `packets`, in their order; a segment that cannot join an earlier one of its flow
  // starts a new write, so no flow is reordered. The result refers to `packets` and to buffers of the
  // coalescer, and is valid until the next call.
  [[nodiscard]] std::span<const OffloadWrite> coalesce(std::span<const std::span<const uint8_t>> packets);

 private:
  struct Group;
  [[nodiscard]] bool tryAppend(Group& group, std::span<const uint8_t> packet);
  void finish(Group& group, OffloadWrite& write);

  std::vector<Group> _groups;
  std::vector<OffloadWrite> _writes;
  std::vector<std::vector<uint8_t>> _buffers;  // joined segments, reused from call to call
};

}  // namespace velmo::tun
