#pragma once
// Reads big-endian fields from a byte span that may end early. Each read reports whether the bytes were
// there, so a decoder can tell "need more input" from a malformed field.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmo::proxycore::vless {

class ByteCursor {
 public:
  explicit ByteCursor(std::span<const uint8_t> bytes) : _bytes(bytes) {}

  [[nodiscard]] std::optional<uint8_t> u8() {
    if (remaining() < 1) return std::nullopt;
    return _bytes[_offset++];
  }
  [[nodiscard]] std::optional<uint16_t> u16() {
    if (remaining() < 2) return std::nullopt;
    const auto value = static_cast<uint16_t>(_bytes[_offset] << 8 | _bytes[_offset + 1]);
    _offset += 2;
    return value;
  }
  [[nodiscard]] std::optional<std::span<const uint8_t>> take(size_t count) {
    if (remaining() < count) return std::nullopt;
    auto part = _bytes.subspan(_offset, count);
    _offset += count;
    return part;
  }
  [[nodiscard]] size_t remaining() const noexcept { return _bytes.size() - _offset; }
  [[nodiscard]] size_t offset() const noexcept { return _offset; }

 private:
  std::span<const uint8_t> _bytes;
  size_t _offset = 0;
};

inline void appendU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

}  // namespace velmo::proxycore::vless
