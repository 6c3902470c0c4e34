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

}  // namespace velmo::wg
