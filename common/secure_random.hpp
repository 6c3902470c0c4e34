#pragma once
#include <cstdint>
#include <span>

#include "common/result.hpp"

namespace velmo {

// Fills `out` from the operating system's cryptographically secure random source.
[[nodiscard]] Result<> secureRandom(std::span<uint8_t> out);

// For randomness a caller can neither do without nor report (a padding length, a process-wide key): a
// failing OS source is an invariant failure (common/fatal.hpp), never a zero value used on.
void secureRandomOrFatal(std::span<uint8_t> out);

// Uniform in [low, high], both ends included (low <= high), from the secure source.
[[nodiscard]] uint32_t secureRandomBetween(uint32_t low, uint32_t high);

}  // namespace velmo
