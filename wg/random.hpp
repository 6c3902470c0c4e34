#pragma once
// Randomness for the packet path (ephemeral keys, indices, jitter, paddings, junk). OpenSSL's DRBG is
// seeded from the OS and fast enough to call per packet, unlike a system call per packet.

#include <cstdint>
#include <span>

namespace velmo::wg {

void randomFill(std::span<uint8_t> out);
[[nodiscard]] uint32_t randomU32();
// Uniform in [low, high], both ends included; low <= high.
[[nodiscard]] uint32_t randomBetween(uint32_t low, uint32_t high);

// Uniform in [low, high] from `draw32`, a source of uniform 32-bit values; low <= high.
template <typename Draw32>
[[nodiscard]] uint32_t uniformBetween(uint32_t low, uint32_t high, Draw32 draw32) {
  uint64_t span = uint64_t(high) - low + 1;
  if (span > 0xFFFFFFFFull) return draw32();
  // Rejection sampling keeps the draw uniform for every span.
  uint64_t limit = (uint64_t{1} << 32) - ((uint64_t{1} << 32) % span);
  uint64_t value;
  do value = draw32();
  while (value >= limit);
  return static_cast<uint32_t>(low + value % span);
}

}  // namespace velmo::wg
