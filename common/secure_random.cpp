/*
 * Builds on secureRandom: a failed fill ends the process, and secureRandomBetween hands
 * uniformBetween a source of 32-bit words assembled low byte first.
 */
#include "common/secure_random.hpp"

#include "common/fatal.hpp"
#include "common/uniform_random.hpp"

namespace velmo {

void secureRandomOrFatal(std::span<uint8_t> out) {
  if (auto filled = secureRandom(out); !filled) fatal(filled.error().text());
}

uint32_t secureRandomBetween(uint32_t low, uint32_t high) {
  return uniformBetween(low, high, [] {
    uint8_t bytes[4];
    secureRandomOrFatal(bytes);
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  });
}

}  // namespace velmo
