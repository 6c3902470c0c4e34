/*
 * Carries each direction of a connection through Vision's reader or writer and, when that codec
 * says so, tells the outer stream to take the direction out of its layer. Reader and writer share
 * _state, so what one direction reveals can end the inspection of both. Decoded bytes wait in
 * _ready until the caller has taken them, and a write puts its frames on the outer stream before
 * it switches.
 */
#include "proxycore/vless/vision_stream.hpp"

#include <algorithm>
#include <array>

namespace velmo::proxycore::vless {

VisionStream::VisionStream(std::unique_ptr<DirectSwitchableStream> outer, const UserId& user,
                           VisionOptions options)
    : _outer(std::move(outer)),
      _writer(user, _state, options.seed, options.random ? std::move(options.random) : secureVisionRandom()),
      _reader(user, _state) {}

boost::asio::awaitable<Result<size_t>> VisionStream::readSome(std::span<uint8_t> out) {
  // A buffer can decode to no content at all, for instance when it held only padding. Returning
  // zero then would read as the end of the stream, so the loop reads on.
  while (_readyOffset == _ready.size()) {
    _ready.clear();
    _readyOffset = 0;
    if (_ended) co_return size_t{0};
    // Once padding is over, bytes go straight to the caller.
    if (_reader.passthrough()) {
      _outer->readsStayLayered();
      co_return co_await _outer->readSome(out);
    }
    // Padded frames are read into the caller's buffer, so a connection waiting for its first bytes holds
    // no buffer of Vision's own; the reference reads at most one frame's size at a time.
    std::vector<uint8_t> own;
    std::span<uint8_t> buffer = out.first(std::min(out.size(), kVisionFrameLimit));
    // With a 4096-byte `out`, the read goes into an 8192-byte buffer instead, and whatever exceeds
    // 4096 after decoding stays in _ready for the next call.
    if (buffer.size() < kVisionFrameLimit) {
      own.resize(kVisionFrameLimit);
      buffer = own;
    }
    auto count = co_await _outer->readSome(buffer);
    if (!count) co_return fail(count.error());
    if (*count == 0) {
      auto rest = _reader.finish();
      if (!rest) co_return fail(rest.error());
      _ready = std::move(*rest);
      _ended = true;
      continue;
    }
    auto decoded = _reader.decode(buffer.first(*count));
    if (!decoded) co_return fail(decoded.error());
    _ready = std::move(decoded->content);
    if (decoded->switchToDirect && !_progress.readsDirect) {
      auto leftover = _outer->switchReadsToDirect();
      if (!leftover) co_return fail(leftover.error().wrap("switch Vision reads to direct copy"));
      // These bytes follow the direct frame in the stream, so they have to come after its content.
      _ready.insert(_ready.end(), leftover->begin(), leftover->end());
      _progress.readsDirect = true;
    }
  }
  const size_t n = std::min(out.size(), _ready.size() - _readyOffset);
  std::copy_n(_ready.begin() + static_cast<ptrdiff_t>(_readyOffset), n, out.begin());
  _readyOffset += n;
  co_return n;
}

boost::asio::awaitable<Result<>> VisionStream::write(std::span<const uint8_t> data) {
  if (_progress.writesDirect) {
    _progress.bytesWrittenDirect += data.size();
    co_return co_await _outer->write(data);
  }
  if (_writer.passthrough()) {
    _progress.bytesWrittenThroughOuter += data.size();
    co_return co_await _outer->write(data);
  }
  auto encoded = _writer.encode(data);
  _progress.writePaddingEnded = !_writer.padding();
  if (!encoded.bytes.empty()) {
    // The frames belong inside the outer layer, so they must be written before the switch below.
    if (auto written = co_await _outer->write(encoded.bytes); !written) co_return written;
    _progress.bytesWrittenThroughOuter += encoded.bytes.size();
  }
  if (encoded.switchToDirect) {
    if (auto switched = _outer->switchWritesToDirect(); !switched) {
      co_return fail(switched.error().wrap("switch Vision writes to direct copy"));
    }
    _progress.writesDirect = true;
  }
  co_return Result<>{};
}

boost::asio::awaitable<Result<>> VisionStream::shutdown() { co_return co_await _outer->shutdown(); }

void VisionStream::close() { _outer->close(); }

}  // namespace velmo::proxycore::vless
