// CPU cost of the userspace halves of segmentation offload: splitting one 64 KiB TCP segment from the
// kernel into MTU-sized packets, and joining such packets back into one write.
#include <benchmark/benchmark.h>

#include <vector>

#include "tun/gso.hpp"
#include "tun/tcp_coalescer.hpp"
#include "tun/tests/packet_builders.hpp"

namespace {

using namespace velmo::tun;
using namespace velmo::tun::testing;

constexpr uint16_t kSegmentPayload = 1368;  // MTU 1420 less IPv4 and TCP headers with timestamps
constexpr size_t kSuperPayload = 47 * kSegmentPayload;

void splitLargeTcpSegment(benchmark::State& state) {
  const SuperPacket super = tcpSuperPacket(false, kSuperPayload, kSegmentPayload, 0x10);
  Buffers out(64);
  std::vector<uint8_t> packet = super.bytes;
  for (auto _ : state) {
    benchmark::DoNotOptimize(splitPacket(super.header, packet, out.views, out.sizes));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * super.bytes.size()));
}
BENCHMARK(splitLargeTcpSegment);

void joinTcpSegments(benchmark::State& state) {
  const SuperPacket super = tcpSuperPacket(false, kSuperPayload, kSegmentPayload, 0x10);
  Buffers out(64);
  std::vector<uint8_t> packet = super.bytes;
  const size_t count = splitPacket(super.header, packet, out.views, out.sizes).value();
  std::vector<std::span<const uint8_t>> segments;
  for (size_t i = 0; i < count; ++i) segments.push_back(out.packet(i));
  TcpCoalescer coalescer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(coalescer.coalesce(segments).size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * super.bytes.size()));
}
BENCHMARK(joinTcpSegments);

void checksum1500(benchmark::State& state) {
  std::vector<uint8_t> data(1500, 0xa5);
  for (auto _ : state) benchmark::DoNotOptimize(internetChecksum(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(checksum1500);

}  // namespace

BENCHMARK_MAIN();
