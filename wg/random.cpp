#include "wg/random.hpp"

#include <openssl/rand.h>

#include "common/fatal.hpp"
#include "common/uniform_random.hpp"

namespace velmo::wg {

void randomFill(std::span<uint8_t> out) {
  if (out.empty()) return;
  // RAND_bytes fails only if the DRBG cannot be seeded at all.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
    fatal("RAND_bytes: the DRBG cannot be seeded");
}

uint32_t randomU32() {
  uint8_t bytes[4];
  randomFill(bytes);
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

uint32_t randomBetween(uint32_t low, uint32_t high) { return uniformBetween(low, high, randomU32); }

}  // namespace velmo::wg
