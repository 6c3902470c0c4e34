#pragma once
// Sliding-window replay protection for transport counters (RFC 6479 style): a ring of 64-bit words,
// so advancing the window clears whole words instead of shifting a long bitmap.

#include <array>
#include <cstdint>

namespace velmo::wg {

class ReplayWindow {
 public:
  static constexpr uint64_t rejectAfterMessages = ~uint64_t{0} - (uint64_t{1} << 13);  // 2^64 - 2^13 - 1
  static constexpr unsigned wordBits = 64;
  static constexpr unsigned ringWords = 128;
  static constexpr uint64_t windowSize = (ringWords - 1) * wordBits;  // 8128 counters behind the newest

  // Call only after the packet authenticated. True if `counter` is new; it is then marked as seen.
  [[nodiscard]] bool accept(uint64_t counter);
  void reset();

 private:
  std::array<uint64_t, ringWords> _ring{};
  uint64_t _last = 0;  // the highest counter accepted so far, plus one (0 = nothing yet)
};

}  // namespace velmo::wg
