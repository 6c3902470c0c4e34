#pragma once
// Mux.Cool frames as XUDP uses them: session 0 carries one UDP "connection" whose packets each name their
// own destination (full cone). The server side also accepts several UDP sessions of plain Mux.Cool.
//
//   frame := [meta length: 2][meta][data length: 2][data]   (the data part only with option bit 0x01)
//   meta  := [session id: 2][status: 1][option: 1][network: 1][port: 2][address type: 1][address]...

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "proxycore/vless/destination.hpp"

namespace velmo::proxycore::vless {

enum class MuxStatus : uint8_t { newSession = 0x01, keep = 0x02, end = 0x03, keepAlive = 0x04 };
enum class MuxNetwork : uint8_t { tcp = 0x01, udp = 0x02 };
inline constexpr uint8_t kMuxOptionData = 0x01;
inline constexpr uint8_t kMuxOptionError = 0x02;

// Identifies the client's local UDP endpoint so that the server can keep the same outbound port when the
// session comes back on a new connection; all zero means "no such identity".
using XudpGlobalId = std::array<uint8_t, 8>;

// Servers read the New frame's data without checking, and refuse bigger frames, so clients keep within these.
inline constexpr size_t kMaxMuxMeta = 512;
inline constexpr size_t kMaxXudpPayload = 8192 - 666;

struct MuxFrame {
  uint16_t session = 0;
  MuxStatus status = MuxStatus::keep;
  uint8_t option = 0;
  std::optional<MuxNetwork> network;
  std::optional<Destination> destination;  // New: the target; Keep: this packet's target or source
  std::optional<XudpGlobalId> globalId;    // New frames of XUDP
  std::vector<uint8_t> data;
};

// Client frames of XUDP (session 0). Fail for a datagram the servers would refuse.
[[nodiscard]] Result<std::vector<uint8_t>> encodeXudpNew(const Destination& destination,
                                                         const XudpGlobalId& globalId,
                                                         std::span<const uint8_t> payload);
[[nodiscard]] Result<std::vector<uint8_t>> encodeXudpPacket(const Destination& destination,
                                                            std::span<const uint8_t> payload);
// A server's answer on `session`; `source` is where the datagram came from.
[[nodiscard]] Result<std::vector<uint8_t>> encodeMuxUdpAnswer(uint16_t session, const Destination& source,
                                                              std::span<const uint8_t> payload);
[[nodiscard]] std::vector<uint8_t> encodeMuxEnd(uint16_t session, bool error);

// Splits a byte stream into frames.
class MuxFrameReader {
 public:
  void append(std::span<const uint8_t> bytes) { _buffer.insert(_buffer.end(), bytes.begin(), bytes.end()); }
  // The next complete frame, nullopt while more bytes are needed; an error for a malformed frame.
  [[nodiscard]] Result<std::optional<MuxFrame>> next();
  [[nodiscard]] bool hasPartialFrame() const noexcept { return !_buffer.empty(); }

 private:
  std::vector<uint8_t> _buffer;
};

}  // namespace velmo::proxycore::vless
