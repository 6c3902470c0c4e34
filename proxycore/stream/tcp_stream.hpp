/*
 * Owns one TCP socket and offers it through the ByteStream interface, so that the layers above can
 * run on it without knowing about asio's socket type.
 */
#pragma once
// A plain TCP connection as a ByteStream.

#include <boost/asio/ip/tcp.hpp>

#include "proxycore/stream/byte_stream.hpp"

namespace velmo::proxycore {

class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(boost::asio::ip::tcp::socket socket) : _socket(std::move(socket)) {}

  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override;
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data) override;
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown() override;
  void close() override;

  // Gives access beneath the stream interface; the reference is valid only while this object
  // lives.
  [[nodiscard]] boost::asio::ip::tcp::socket& socket() noexcept { return _socket; }

 private:
  boost::asio::ip::tcp::socket _socket;
};

}  // namespace velmo::proxycore
