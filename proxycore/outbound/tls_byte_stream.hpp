#pragma once
// Our TLS 1.3 client (and REALITY, which is the same stream) as the ByteStream that HTTP/2 runs on.

#include "proxycore/stream/byte_stream.hpp"
#include "proxycore/tls/tls_stream.hpp"

namespace velmo::proxycore::outbound {

class TlsByteStream final : public ByteStream {
 public:
  // `stream` has completed its handshake.
  explicit TlsByteStream(std::unique_ptr<tls::TlsClientStream> stream) : _stream(std::move(stream)) {
    _stream->readAhead();
  }

  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override {
    co_return co_await _stream->readSome(out);
  }
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override {
    co_return co_await _stream->write(data);
  }
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown() override {
    co_return co_await _stream->shutdown();
  }
  void close() override {
    boost::system::error_code ignored;
    _stream->socket().close(ignored);
  }

 private:
  std::unique_ptr<tls::TlsClientStream> _stream;
};

}  // namespace velmo::proxycore::outbound
