#pragma once
// Hands up a TLS byte stream one record at a time, the way a TCP stack that delivers each segment as it
// came tends to: Vision's switch to direct copy waits for a write made only of whole application-data
// records, so tests that expect the switch need writes that end on record boundaries.

#include <algorithm>
#include <memory>
#include <vector>

#include "proxycore/stream/byte_stream.hpp"

namespace velmo::proxycore::vless::testing {

class RecordAlignedStream final : public ByteStream {
 public:
  explicit RecordAlignedStream(std::unique_ptr<ByteStream> inner) : _inner(std::move(inner)) {}

  boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override {
    for (;;) {
      if (_recordLeft == 0 && _buffer.size() >= 5) {
        // Anything that is not TLS passes through as it comes.
        const bool tls = _buffer[0] >= 0x14 && _buffer[0] <= 0x17 && _buffer[1] == 0x03;
        _recordLeft = tls ? 5 + static_cast<size_t>(_buffer[3] << 8 | _buffer[4]) : _buffer.size();
      }
      size_t n = 0;
      if (_recordLeft > 0 && _buffer.size() >= std::min(_recordLeft, out.size())) {
        n = std::min(_recordLeft, out.size());
      } else if (_ended) {
        n = std::min(out.size(), _buffer.size());  // a cut-off record at the end: pass it on as it is
      }
      if (n > 0 || _ended) {
        std::copy_n(_buffer.begin(), n, out.begin());
        _buffer.erase(_buffer.begin(), _buffer.begin() + static_cast<ptrdiff_t>(n));
        _recordLeft -= std::min(_recordLeft, n);
        co_return n;
      }
      std::vector<uint8_t> chunk(64 * 1024);
      auto count = co_await _inner->readSome(chunk);
      if (!count) co_return count;
      if (*count == 0) _ended = true;
      _buffer.insert(_buffer.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(*count));
    }
  }
  boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override {
    co_return co_await _inner->write(data);
  }
  boost::asio::awaitable<Result<>> shutdown() override { co_return co_await _inner->shutdown(); }
  void close() override { _inner->close(); }

 private:
  std::unique_ptr<ByteStream> _inner;
  std::vector<uint8_t> _buffer;
  size_t _recordLeft = 0;  // bytes of the current record not yet handed up
  bool _ended = false;
};

}  // namespace velmo::proxycore::vless::testing
