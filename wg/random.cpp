#include "wg/random.hpp"

#include <openssl/rand.h>

#include <cstdlib>

namespace velmo::wg {

void randomFill(std::span<uint8_t> out) {
  if (out.empty()) return;
  // RAND_bytes fails only if the DRBG cannot be seeded at all; continuing with predictable keys would be
  // far worse than stopping.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

uint32_t randomU32() {
  uint8_t bytes[4];
  randomFill(bytes);
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

uint32_t randomBetween(uint32_t low, uint32_t high) {
  uint64_t span = uint64_t(high) - low + 1;
  if (span > 0xFFFFFFFFull) return randomU32();
  // Rejection sampling keeps the draw uniform for every span.
  uint64_t limit = (uint64_t{1} << 32) - ((uint64_t{1} << 32) % span);
  uint64_t value;
  do value = randomU32();
  while (value >= limit);
  return static_cast<uint32_t>(low + value % span);
}

}  // namespace velmo::wg
