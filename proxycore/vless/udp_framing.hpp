#pragma once
// The VLESS UDP command's framing: each datagram as a 2-byte big-endian length and the datagram, in both
// directions, all to the one destination of the request header.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace velmo::proxycore::vless {

// Servers refuse larger datagrams from clients, so a client drops them rather than breaking the session.
inline constexpr size_t kMaxClientUdpPayload = 8190;

// Appends one framed datagram; false (and nothing appended) when it is empty or over `maxPayload`.
bool appendUdpPacket(std::vector<uint8_t>& out, std::span<const uint8_t> payload,
                     size_t maxPayload = kMaxClientUdpPayload);

// Splits a byte stream into datagrams.
class UdpPacketReader {
 public:
  void append(std::span<const uint8_t> bytes) { _buffer.insert(_buffer.end(), bytes.begin(), bytes.end()); }
  // The next complete datagram; empty datagrams are skipped.
  [[nodiscard]] std::optional<std::vector<uint8_t>> next();
  // Bytes of a datagram that has begun but not ended.
  [[nodiscard]] bool hasPartialPacket() const noexcept { return _offset < _buffer.size(); }

 private:
  std::vector<uint8_t> _buffer;
  size_t _offset = 0;
};

}  // namespace velmo::proxycore::vless
