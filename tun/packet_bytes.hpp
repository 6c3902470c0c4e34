#pragma once
// Big-endian field access and the ones' complement fold that the offload code (splitting in gso.cpp,
// joining in tcp_coalescer.cpp) applies to IP and TCP headers. Internal to tun/.

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmo::tun::wire {

inline uint16_t loadU16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}
inline void storeU16(std::span<uint8_t> bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<uint8_t>(value);
}
inline uint32_t loadU32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(loadU16(bytes, at)) << 16 | loadU16(bytes, at + 2);
}
inline void storeU32(std::span<uint8_t> bytes, size_t at, uint32_t value) {
  storeU16(bytes, at, static_cast<uint16_t>(value >> 16));
  storeU16(bytes, at + 2, static_cast<uint16_t>(value));
}

// Folds the carries of a ones' complement sum back into 16 bits.
inline uint16_t fold(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

}  // namespace velmo::tun::wire
