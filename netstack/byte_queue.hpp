#pragma once
// A FIFO of bytes in one contiguous block, so a TCP segment is sent from (or read into) one span. Its
// storage is released whenever it runs empty, so an idle connection holds no buffer at all.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace velmo::netstack {

class ByteQueue {
 public:
  [[nodiscard]] size_t size() const noexcept { return _bytes.size() - _head; }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }

  void append(std::span<const uint8_t> data) {
    if (_head > 0 && _head >= _bytes.size() / 2) {  // moves at most as much as was consumed
      _bytes.erase(_bytes.begin(), _bytes.begin() + static_cast<std::ptrdiff_t>(_head));
      _head = 0;
    }
    _bytes.insert(_bytes.end(), data.begin(), data.end());
  }

  // `count` bytes from `offset` on; both must lie inside the queue.
  [[nodiscard]] std::span<const uint8_t> view(size_t offset, size_t count) const {
    return std::span(_bytes).subspan(_head + offset, count);
  }

  // Copies up to out.size() bytes from the front and removes them.
  size_t take(std::span<uint8_t> out) {
    const size_t count = std::min(out.size(), size());
    std::copy_n(_bytes.begin() + static_cast<std::ptrdiff_t>(_head), count, out.begin());
    consume(count);
    return count;
  }

  void consume(size_t count) {
    _head += std::min(count, size());
    if (_head == _bytes.size()) std::vector<uint8_t>().swap(_bytes), _head = 0;
  }

  void clear() { consume(size()); }

 private:
  std::vector<uint8_t> _bytes;
  size_t _head = 0;
};

}  // namespace velmo::netstack
