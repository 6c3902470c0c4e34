#pragma once
#include <cstdint>

namespace velmo {

// Uniform in [low, high], both ends included (low <= high), from `draw`, which returns 32 random bits per
// call. Rejection sampling keeps every value equally likely for any span, where `draw() % span` would
// favour the small ones.
template <typename Draw32>
[[nodiscard]] uint32_t uniformBetween(uint32_t low, uint32_t high, Draw32&& draw) {
  const uint64_t span = uint64_t{high} - low + 1;
  if (span > 0xFFFFFFFFu) return draw();
  const uint64_t limit = (uint64_t{1} << 32) - ((uint64_t{1} << 32) % span);
  uint64_t value = 0;
  do value = draw();
  while (value >= limit);
  return static_cast<uint32_t>(low + value % span);
}

}  // namespace velmo
