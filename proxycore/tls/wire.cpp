/*
 * Implements the reader's bounds-checked steps and the writer's multi-byte fields. The reader
 * moves one position through a borrowed span, and its vector reads combine an integer read with a
 * byte read. The writer appends to its own buffer; a block reserves its prefix first and patches
 * it once the body is written, so nested blocks are completed from the inside out.
 */
#include "proxycore/tls/wire.hpp"

#include "common/fatal.hpp"

namespace velmo::proxycore::tls {

bool ByteReader::u8(uint8_t& out) {
  // _position never passes the end, so this subtraction cannot wrap, whereas adding a large count
  // to _position could.
  if (_data.size() - _position < 1) return false;
  out = _data[_position++];
  return true;
}

bool ByteReader::u16(uint16_t& out) {
  if (_data.size() - _position < 2) return false;
  out = static_cast<uint16_t>((_data[_position] << 8) | _data[_position + 1]);
  _position += 2;
  return true;
}

bool ByteReader::u24(uint32_t& out) {
  if (_data.size() - _position < 3) return false;
  out = (static_cast<uint32_t>(_data[_position]) << 16) | (static_cast<uint32_t>(_data[_position + 1]) << 8) |
        _data[_position + 2];
  _position += 3;
  return true;
}

bool ByteReader::bytes(size_t count, std::span<const uint8_t>& out) {
  if (_data.size() - _position < count) return false;
  // The result is a view into the input, not a copy, and is valid only as long as those bytes are.
  out = _data.subspan(_position, count);
  _position += count;
  return true;
}

bool ByteReader::prefixed(size_t lengthBytes, std::span<const uint8_t>& out) {
  const size_t start = _position;
  uint32_t length = 0;
  bool ok = false;
  if (lengthBytes == 1) {
    uint8_t l = 0;
    ok = u8(l);
    length = l;
  } else if (lengthBytes == 2) {
    uint16_t l = 0;
    ok = u16(l);
    length = l;
  } else {
    ok = u24(length);
  }
  if (ok && bytes(length, out)) return true;
  // Undoes the prefix read: for 00 05 61, vector16 reads length 5, finds one byte left and returns
  // to the 00.
  _position = start;
  return false;
}

bool ByteReader::vector8(std::span<const uint8_t>& out) { return prefixed(1, out); }
bool ByteReader::vector16(std::span<const uint8_t>& out) { return prefixed(2, out); }
bool ByteReader::vector24(std::span<const uint8_t>& out) { return prefixed(3, out); }

void ByteWriter::u16(uint16_t value) {
  _data.push_back(static_cast<uint8_t>(value >> 8));
  _data.push_back(static_cast<uint8_t>(value));
}

void ByteWriter::u24(uint32_t value) {
  _data.push_back(static_cast<uint8_t>(value >> 16));
  _data.push_back(static_cast<uint8_t>(value >> 8));
  _data.push_back(static_cast<uint8_t>(value));
}

// mark is where the prefix starts. With mark 4, a 2-byte prefix and 10 bytes in the buffer, the
// length is 4 and is written as 00 04.
void ByteWriter::patchLength(size_t mark, size_t lengthBytes) {
  const size_t length = _data.size() - mark - lengthBytes;
  // Only our own messages are written here; one that outgrows its prefix is a fault of ours, and sending
  // a truncated length would corrupt the handshake.
  if (length >= (size_t{1} << (8 * lengthBytes))) fatal("TLS vector longer than its length prefix allows");
  for (size_t i = 0; i < lengthBytes; ++i) {
    _data[mark + i] = static_cast<uint8_t>(length >> (8 * (lengthBytes - 1 - i)));
  }
}

}  // namespace velmo::proxycore::tls
