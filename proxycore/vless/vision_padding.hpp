#pragma once
// XTLS Vision's padding frames, without I/O. The writer pads the first buffers of the inner traffic and
// decides when padding ends and whether this direction then goes direct; the reader strips the frames.
//
//   first frame of a direction: [user id: 16][command: 1][content length: 2][padding length:
//   2][content][zeros] every later frame:                       [command: 1][content length: 2][padding
//   length: 2][content][zeros]

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "proxycore/vless/user_id.hpp"
#include "proxycore/vless/vision_traffic_state.hpp"

namespace velmo::proxycore::vless {

enum class VisionCommand : uint8_t { continuePadding = 0x00, end = 0x01, direct = 0x02 };

// The largest frame the peers build, user id included.
inline constexpr size_t kVisionFrameLimit = 8192;
inline constexpr size_t kVisionMaxContentAndPadding = kVisionFrameLimit - 21;

// Content shorter than longThreshold gets long padding when asked for:
// uniform[0, longRandom) + longBase - content bytes; otherwise uniform[0, shortRandom).
struct VisionPaddingSeed {
  uint32_t longThreshold = 900;
  uint32_t longRandom = 500;
  uint32_t longBase = 900;
  uint32_t shortRandom = 256;
};

// Uniform in [0, bound).
using VisionRandom = std::function<uint32_t(uint32_t bound)>;
[[nodiscard]] VisionRandom secureVisionRandom();

// True when `data` is nothing but whole TLS application-data records (17 03 03, non-empty).
[[nodiscard]] bool isCompleteApplicationData(std::span<const uint8_t> data);

class VisionWriter {
 public:
  VisionWriter(const UserId& user, VisionTrafficState& state, VisionPaddingSeed seed, VisionRandom random);

  struct Output {
    std::vector<uint8_t> bytes;
    bool switchToDirect = false;  // after these bytes, this direction leaves the outer TLS
  };
  // One application write. An empty write while padding sends a content-less, long-padded frame, which
  // hides the size of what went before it (the VLESS header).
  [[nodiscard]] Output encode(std::span<const uint8_t> data);
  [[nodiscard]] bool padding() const noexcept { return _padding; }
  // Nothing left to pad or to look at: writes may bypass encode().
  [[nodiscard]] bool passthrough() const noexcept { return !_padding && _state.packetsToFilter <= 0; }

 private:
  void appendFrame(std::vector<uint8_t>& out, VisionCommand command, std::span<const uint8_t> content,
                   bool longPadding);

  std::array<uint8_t, 16> _user;
  bool _userSent = false;
  bool _padding = true;
  VisionTrafficState& _state;
  VisionPaddingSeed _seed;
  VisionRandom _random;
};

class VisionReader {
 public:
  VisionReader(const UserId& user, VisionTrafficState& state);

  struct Output {
    std::vector<uint8_t> content;
    bool switchToDirect = false;  // a direct frame has been consumed whole
  };
  // One buffer as the outer layer handed it up. A malformed frame is an error for the connection.
  [[nodiscard]] Result<Output> decode(std::span<const uint8_t> buffer);
  // No frame in progress and nothing left to look at: reads may bypass decode().
  [[nodiscard]] bool passthrough() const noexcept {
    return !_withinPadding && _state.packetsToFilter <= 0 && _phase == Phase::initial && _heldStart.empty();
  }
  // The outer stream has ended: what is still held back, or an error when a frame is cut off.
  [[nodiscard]] Result<std::vector<uint8_t>> finish();

 private:
  enum class Phase { initial, header, content, padding };

  [[nodiscard]] Result<> unpad(std::span<const uint8_t> buffer, std::vector<uint8_t>& out);
  [[nodiscard]] Result<> startFrame();

  std::array<uint8_t, 16> _user;
  VisionTrafficState& _state;
  bool _withinPadding = true;
  bool _seenData = false;
  std::vector<uint8_t> _heldStart;  // a first buffer too short to tell whether it starts with the user id
  Phase _phase = Phase::initial;
  std::array<uint8_t, 5> _header{};
  size_t _headerFill = 0;
  VisionCommand _command = VisionCommand::continuePadding;
  size_t _remainingContent = 0;
  size_t _remainingPadding = 0;
  std::optional<VisionCommand> _finished;  // the end or direct frame completed by the current buffer
};

}  // namespace velmo::proxycore::vless
