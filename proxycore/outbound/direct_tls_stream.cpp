/*
 * Carries each direction either through the TLS stream or straight over its TCP socket. Two
 * independent flags decide, and once a switch call has set one it is not cleared, so one direction
 * can be direct while the other is still encrypted.
 */
#include "proxycore/outbound/direct_tls_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace velmo::proxycore::outbound {

namespace asio = boost::asio;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<Result<size_t>> DirectTlsStream::readSome(std::span<uint8_t> out) {
  if (!_readsDirect) co_return co_await _tls->readSome(out);
  auto [error, count] = co_await _tls->socket().async_read_some(asio::buffer(out.data(), out.size()), kTuple);
  // The peer's FIN is reported as zero bytes, so a normal end is not mistaken for a failure.
  if (error == asio::error::eof) co_return size_t{0};
  if (error) co_return fail(Error::system("direct read", error, ErrorKind::networkOperation));
  co_return count;
}

asio::awaitable<Result<>> DirectTlsStream::write(std::span<const uint8_t> data) {
  if (!_writesDirect) co_return co_await _tls->write(data);
  auto [error, written] =
      co_await asio::async_write(_tls->socket(), asio::buffer(data.data(), data.size()), kTuple);
  if (error) co_return fail(Error::system("direct write", error, ErrorKind::networkOperation));
  co_return Result<>{};
}

asio::awaitable<Result<>> DirectTlsStream::shutdown() {
  // After the switch a TLS closing record would land in the middle of raw data, so a plain TCP
  // half-close ends our side; reading stays possible.
  if (!_writesDirect) co_return co_await _tls->shutdown();
  boost::system::error_code ignored;
  _tls->socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  co_return Result<>{};
}

void DirectTlsStream::close() { _tls->close(); }

Result<> DirectTlsStream::switchWritesToDirect() {
  _tls->connection().detachWriting();
  _writesDirect = true;
  return {};
}

// Later reads bypass TLS, so the caller must consume the returned bytes before anything it gets
// from readSome, or the stream loses its order.
Result<std::vector<uint8_t>> DirectTlsStream::switchReadsToDirect() {
  _readsDirect = true;
  return _tls->connection().detachReading();
}

}  // namespace velmo::proxycore::outbound
