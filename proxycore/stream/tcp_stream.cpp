/*
 * Maps the ByteStream calls onto an asio socket and turns each reported error code into a Result,
 * so socket failures reach the caller as values and not as exceptions.
 */
#include "proxycore/stream/tcp_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace velmo::proxycore {
namespace {

// Makes co_await yield the error code and byte count together; use_awaitable alone would throw on
// an error.
constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

Error socketError(std::string_view operation, const boost::system::error_code& code) {
  return Error(std::string(operation) + ": " + code.message(), ErrorKind::networkOperation);
}

}  // namespace

boost::asio::awaitable<Result<size_t>> TcpStream::readSome(std::span<uint8_t> out) {
  auto [error, n] = co_await _socket.async_read_some(boost::asio::buffer(out.data(), out.size()), kTuple);
  if (error == boost::asio::error::eof) co_return size_t{0};
  if (error) co_return fail(socketError("read tcp", error));
  co_return n;
}

boost::asio::awaitable<Result<>> TcpStream::write(std::span<const uint8_t> data) {
  // async_write repeats partial sends until all is written, so `n` needs no check when there is no
  // error.
  auto [error, n] =
      co_await boost::asio::async_write(_socket, boost::asio::buffer(data.data(), data.size()), kTuple);
  if (error) co_return fail(socketError("write tcp", error));
  co_return Result<>{};
}

boost::asio::awaitable<Result<>> TcpStream::shutdown() {
  boost::system::error_code error;
  _socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
  // A socket that is no longer connected has no sending direction left to end, so this counts as
  // success.
  if (error && error != boost::asio::error::not_connected) co_return fail(socketError("shutdown tcp", error));
  co_return Result<>{};
}

void TcpStream::close() {
  boost::system::error_code ignored;
  _socket.close(ignored);
}

}  // namespace velmo::proxycore
