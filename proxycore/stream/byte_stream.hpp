#pragma once
// An ordered, reliable byte stream as the proxy core's layers see one another: a TCP connection, a TLS
// session over it, an XHTTP upload/download pair or a VLESS connection through any of them. Each layer
// wraps the one below, so VLESS and Vision need not know which transport carries them.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <span>

#include "common/result.hpp"

namespace velmo::proxycore {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Waits for data; 0 means the peer ended the stream cleanly. One read may be outstanding at a time.
  [[nodiscard]] virtual boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) = 0;
  // Writes all of `data`. One write may be outstanding at a time, beside one read.
  [[nodiscard]] virtual boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) = 0;
  // Ends the sending direction; reading goes on until the peer ends its own.
  [[nodiscard]] virtual boost::asio::awaitable<Result<>> shutdown() = 0;
  // Ends both directions at once; outstanding operations complete with an error.
  virtual void close() = 0;
};

}  // namespace velmo::proxycore
