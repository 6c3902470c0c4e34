#pragma once
// An XHTTP session as the node's VLESS server sees it. When one direction of a VLESS TCP relay fails,
// the relay closes both streams, the client's too even if the other direction has already shut it down
// cleanly (the target ended its answer, then a write to the target failed). Closing an HTTP/2 stream
// resets it: a reset can overtake the last DATA frame and the end of the response still queued, so the
// client would lose its clean end. After shutdown() this close() leaves the stream to end by itself
// when it is released.

#include <memory>

#include "proxycore/stream/byte_stream.hpp"

namespace velmo::lab::proxy_node {

class GracefulCloseStream final : public proxycore::ByteStream {
 public:
  explicit GracefulCloseStream(std::unique_ptr<proxycore::ByteStream> inner) : _inner(std::move(inner)) {}

  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override {
    co_return co_await _inner->readSome(out);
  }
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override {
    co_return co_await _inner->write(data);
  }
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown() override {
    auto ended = co_await _inner->shutdown();
    _ended = ended.has_value();
    co_return ended;
  }
  void close() override {
    if (!_ended) _inner->close();
  }

 private:
  std::unique_ptr<proxycore::ByteStream> _inner;
  bool _ended = false;
};

}  // namespace velmo::lab::proxy_node
