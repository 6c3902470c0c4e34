#pragma once
// XTLS Vision over an outer layer that can switch to direct copy: the first buffers of each direction go
// padded inside the outer TLS, and once the inner traffic shows itself as TLS 1.3 each direction moves its
// inner records onto the bare transport.

#include <memory>

#include "proxycore/vless/direct_switchable_stream.hpp"
#include "proxycore/vless/vision_padding.hpp"

namespace velmo::proxycore::vless {

struct VisionOptions {
  VisionPaddingSeed seed;
  VisionRandom random;  // secureVisionRandom() when empty
};

// What a Vision connection has done so far, for logs and tests.
struct VisionProgress {
  bool writesDirect = false;
  bool readsDirect = false;
  bool writePaddingEnded = false;
  size_t bytesWrittenThroughOuter = 0;  // frames and unpadded bytes before this direction went direct
  size_t bytesWrittenDirect = 0;
};

class VisionStream final : public ByteStream {
 public:
  VisionStream(std::unique_ptr<DirectSwitchableStream> outer, const UserId& user, VisionOptions options = {});

  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override;
  // An empty write while padding sends a content-less, long-padded frame.
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override;
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown() override;
  void close() override;

  [[nodiscard]] const VisionProgress& progress() const noexcept { return _progress; }

 private:
  std::unique_ptr<DirectSwitchableStream> _outer;
  VisionTrafficState _state;
  VisionWriter _writer;
  VisionReader _reader;
  VisionProgress _progress;
  std::vector<uint8_t> _ready;
  size_t _readyOffset = 0;
  bool _ended = false;
};

}  // namespace velmo::proxycore::vless
