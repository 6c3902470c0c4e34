#pragma once
// Reads that take turns over a few buffer sets ("lanes"), one read outstanding at a time, so that the
// next batch is read while the last is still sealed or opened. A lane may read again once two things have
// come: its turn (the lane before it was admitted to the device, so batches keep their read order) and
// its buffers (its own last batch has left the device). Whoever delivers the second one starts the read.

#include <atomic>
#include <cstddef>
#include <memory>

namespace velmo::wg {

class ReadTurns {
 public:
  // Lane 0 has its turn and every lane its buffers: start by reading on lane 0.
  explicit ReadTurns(size_t lanes) : _lanes(lanes), _arrived(std::make_unique<std::atomic<int>[]>(lanes)) {
    for (size_t i = 0; i < lanes; ++i) _arrived[i].store(i == 0 ? 0 : 1, std::memory_order_relaxed);
  }

  [[nodiscard]] size_t lanes() const { return _lanes; }
  [[nodiscard]] size_t next(size_t lane) const { return (lane + 1) % _lanes; }

  // One of the two things `lane` waits for has come; true when it was the second: read on it now.
  [[nodiscard]] bool arrive(size_t lane) {
    if (_arrived[lane].fetch_add(1, std::memory_order_acq_rel) == 0) return false;
    // Nothing more comes for this lane until its next read has been admitted.
    _arrived[lane].store(0, std::memory_order_relaxed);
    return true;
  }

 private:
  size_t _lanes;
  std::unique_ptr<std::atomic<int>[]> _arrived;
};

}  // namespace velmo::wg
