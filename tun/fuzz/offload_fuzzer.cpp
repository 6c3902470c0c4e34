// Two paths that see packets from outside: the joining of decrypted packets before they are written to
// the device (their bytes come from the tunnel's peer), and the splitting of what the kernel hands over.
// Input: a virtio-net header, then packets each behind a 2-byte big-endian length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tun/gso.hpp"
#include "tun/tcp_coalescer.hpp"

using namespace velmo::tun;

namespace {

struct Pool {
  explicit Pool(size_t count) : storage(count, std::vector<uint8_t>(65536)), sizes(count) {
    for (auto& buffer : storage) views.emplace_back(buffer);
  }
  std::vector<std::vector<uint8_t>> storage;
  std::vector<std::span<uint8_t>> views;
  std::vector<size_t> sizes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  if (input.size() < VirtioNetHeader::kSize) return 0;
  const VirtioNetHeader header = VirtioNetHeader::read(input.first<VirtioNetHeader::kSize>());
  input = input.subspan(VirtioNetHeader::kSize);

  std::vector<std::span<const uint8_t>> packets;
  while (input.size() >= 2) {
    const size_t length = std::min<size_t>(static_cast<size_t>(input[0] << 8 | input[1]), input.size() - 2);
    packets.push_back(input.subspan(2, length));
    input = input.subspan(2 + length);
  }

  static Pool pool(1024);
  TcpCoalescer coalescer;
  size_t joined = 0;
  for (const OffloadWrite& write : coalescer.coalesce(packets)) {
    if (write.packet.size() > 65535) std::abort();
    const VirtioNetHeader writeHeader = VirtioNetHeader::read(write.header);
    std::vector<uint8_t> copy(write.packet.begin(), write.packet.end());
    auto count = splitPacket(writeHeader, copy, pool.views, pool.sizes);
    if (!count) std::abort();  // what we join, the kernel must be able to split
    joined += *count;
  }
  if (joined != packets.size()) std::abort();

  if (!packets.empty()) {
    std::vector<uint8_t> first(packets[0].begin(), packets[0].end());
    (void)splitPacket(header, first, pool.views, pool.sizes);
  }
  return 0;
}
