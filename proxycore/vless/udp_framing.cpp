/*
 * Puts UDP datagrams behind 16-bit lengths and cuts them back out of a byte stream that may be
 * split anywhere, keeping unread bytes between calls.
 */
#include "proxycore/vless/udp_framing.hpp"

#include "proxycore/vless/byte_cursor.hpp"

namespace velmo::proxycore::vless {

bool appendUdpPacket(std::vector<uint8_t>& out, std::span<const uint8_t> payload, size_t maxPayload) {
  if (payload.empty() || payload.size() > maxPayload || payload.size() > 0xFFFF) return false;
  appendU16(out, static_cast<uint16_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return true;
}

std::optional<std::vector<uint8_t>> UdpPacketReader::next() {
  for (;;) {
    ByteCursor cursor(std::span<const uint8_t>(_buffer).subspan(_offset));
    const auto length = cursor.u16();
    if (!length) break;
    const auto payload = cursor.take(*length);
    // An incomplete payload leaves _offset on its length prefix, so a later call parses both
    // again.
    if (!payload) break;
    _offset += cursor.offset();
    if (payload->empty()) continue;
    std::vector<uint8_t> packet(payload->begin(), payload->end());
    if (_offset == _buffer.size()) {
      _buffer.clear();
      _offset = 0;
    }
    return packet;
  }
  if (_offset > 0) {
    // Consumed bytes are erased only once no full packet is left, which avoids moving the rest
    // after each one.
    _buffer.erase(_buffer.begin(), _buffer.begin() + static_cast<ptrdiff_t>(_offset));
    _offset = 0;
  }
  return std::nullopt;
}

}  // namespace velmo::proxycore::vless
