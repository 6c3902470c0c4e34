#pragma once
// Big-endian TLS wire encoding: a bounds-checked reader and a writer with length-prefixed blocks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmo::proxycore::tls {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : _data(data) {}

  // Each returns false, consuming nothing, when the input is too short.
  [[nodiscard]] bool u8(uint8_t& out);
  [[nodiscard]] bool u16(uint16_t& out);
  [[nodiscard]] bool u24(uint32_t& out);
  [[nodiscard]] bool bytes(size_t count, std::span<const uint8_t>& out);
  // A vector with a 1-, 2- or 3-byte length prefix.
  [[nodiscard]] bool vector8(std::span<const uint8_t>& out);
  [[nodiscard]] bool vector16(std::span<const uint8_t>& out);
  [[nodiscard]] bool vector24(std::span<const uint8_t>& out);

  [[nodiscard]] bool empty() const noexcept { return _position == _data.size(); }
  [[nodiscard]] size_t position() const noexcept { return _position; }

 private:
  [[nodiscard]] bool prefixed(size_t lengthBytes, std::span<const uint8_t>& out);

  std::span<const uint8_t> _data;
  size_t _position = 0;
};

class ByteWriter {
 public:
  void u8(uint8_t value) { _data.push_back(value); }
  void u16(uint16_t value);
  void u24(uint32_t value);
  void bytes(std::span<const uint8_t> value) { _data.insert(_data.end(), value.begin(), value.end()); }

  // Writes a length prefix of lengthBytes bytes, runs body, then fills the prefix in.
  template <typename Body>
  void block(size_t lengthBytes, Body&& body) {
    const size_t mark = _data.size();
    _data.resize(mark + lengthBytes);
    body();
    patchLength(mark, lengthBytes);
  }
  template <typename Body>
  void block8(Body&& body) {
    block(1, body);
  }
  template <typename Body>
  void block16(Body&& body) {
    block(2, body);
  }
  template <typename Body>
  void block24(Body&& body) {
    block(3, body);
  }

  [[nodiscard]] std::vector<uint8_t>& data() noexcept { return _data; }
  [[nodiscard]] size_t size() const noexcept { return _data.size(); }

 private:
  void patchLength(size_t mark, size_t lengthBytes);

  std::vector<uint8_t> _data;
};

}  // namespace velmo::proxycore::tls
