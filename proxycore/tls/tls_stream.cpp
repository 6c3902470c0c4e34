#include "proxycore/tls/tls_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <memory>

namespace velmo::proxycore::tls {

namespace asio = boost::asio;

namespace {

constexpr size_t kReadSize = 256 * 1024;

// The room every stream of a thread reads the socket into. A read waits for the socket without any
// buffer and then takes what is there without suspending, so no stream holds this across a wait and an
// idle connection keeps no read buffer of its own.
std::span<uint8_t> readScratch() {
  thread_local const std::unique_ptr<uint8_t[]> scratch =
      std::make_unique_for_overwrite<uint8_t[]>(kReadSize);
  return {scratch.get(), kReadSize};
}

}  // namespace

TlsClientStream::TlsClientStream(asio::ip::tcp::socket socket, ClientOptions options)
    : _socket(std::move(socket)), _connection(options), _peer(options.serverName) {
  // Reads wait for readiness and then read what is there; a read that would block must say so.
  boost::system::error_code ignored;
  _socket.non_blocking(true, ignored);
}

asio::awaitable<Result<>> TlsClientStream::flush() {
  // A write already in progress picks up whatever is queued meanwhile.
  if (_writing) co_return Result<>{};
  _writing = true;
  while (_connection.hasOutput()) {
    _sending = _connection.takeOutput();
    auto [error, written] =
        co_await asio::async_write(_socket, asio::buffer(_sending), asio::as_tuple(asio::use_awaitable));
    if (error) {
      _writing = false;
      co_return fail(Error::system("write", error, ErrorKind::networkOperation));
    }
  }
  // Sent: a connection with nothing to send keeps no room for records.
  std::vector<uint8_t>().swap(_sending);
  _writing = false;
  co_return Result<>{};
}

asio::awaitable<Result<>> TlsClientStream::advance() {
  for (;;) {
    auto processed = _connection.processRecord();
    if (_connection.hasOutput()) {
      if (auto flushed = co_await flush(); !flushed && processed) co_return flushed;
    }
    if (!processed) co_return fail(processed.error());
    if (*processed || _connection.peerClosed()) co_return Result<>{};

    auto [waitError] =
        co_await _socket.async_wait(asio::socket_base::wait_read, asio::as_tuple(asio::use_awaitable));
    if (waitError) co_return fail(Error::system("read", waitError, ErrorKind::networkOperation));
    // Large reads: several records per system call once data flows.
    const std::span<uint8_t> scratch = readScratch();
    boost::system::error_code error;
    const size_t count = _socket.read_some(asio::buffer(scratch.data(), scratch.size()), error);
    if (error == asio::error::would_block || error == asio::error::try_again) continue;
    if (error == asio::error::eof) {
      co_return fail(Error("connection closed without close_notify", ErrorKind::networkOperation));
    }
    if (error) co_return fail(Error::system("read", error, ErrorKind::networkOperation));
    _connection.receive(scratch.first(count));
  }
}

asio::awaitable<Result<>> TlsClientStream::handshake() {
  const std::string context = "TLS handshake with " + _peer;
  if (auto started = _connection.start(); !started) co_return fail(started.error().wrap(context));
  if (auto flushed = co_await flush(); !flushed) co_return fail(flushed.error().wrap(context));
  while (!_connection.handshakeComplete()) {
    if (_connection.peerClosed()) co_return fail(context + ": server closed the connection");
    if (auto advanced = co_await advance(); !advanced) co_return fail(advanced.error().wrap(context));
  }
  if (auto flushed = co_await flush(); !flushed) co_return fail(flushed.error().wrap(context));
  if (auto refused = _connection.refusal()) {
    if (_visitRefusedPeer) co_await _visitRefusedPeer(*this);
    // Nothing can be written after close_notify, whatever the caller does with the failure.
    _connection.close();
    (void)co_await flush();
    close();
    co_return fail(refused->wrap(context));
  }
  co_return Result<>{};
}

asio::awaitable<Result<>> TlsClientStream::handshake(std::chrono::steady_clock::duration timeout) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  auto outcome = co_await (handshake() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
  boost::system::error_code ignored;
  _socket.close(ignored);
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  co_return fail(
      Error("TLS handshake with " + _peer + ": timed out after " + std::to_string(milliseconds) + " ms",
            ErrorKind::networkOperation));
}

asio::awaitable<Result<size_t>> TlsClientStream::readSome(std::span<uint8_t> out) {
  while (_connection.applicationDataAvailable() == 0) {
    if (_connection.peerClosed()) co_return size_t{0};
    if (auto advanced = co_await advance(); !advanced)
      co_return fail(advanced.error().wrap("TLS read from " + _peer));
  }
  size_t filled = _connection.readApplicationData(out);
  // Records already received fill the rest: the caller then writes in larger pieces.
  while (_readAhead && filled < out.size() && !_connection.peerClosed()) {
    auto processed = _connection.processRecord();
    if (_connection.hasOutput()) {
      if (auto flushed = co_await flush(); !flushed && processed) break;  // the next read reports it
    }
    if (!processed || !*processed) break;  // an error shows again on the next read
    filled += _connection.readApplicationData(out.subspan(filled));
  }
  co_return filled;
}

asio::awaitable<Result<>> TlsClientStream::write(std::span<const uint8_t> data) {
  const std::string context = "TLS write to " + _peer;
  if (auto queued = _connection.writeApplicationData(data); !queued)
    co_return fail(queued.error().wrap(context));
  if (auto flushed = co_await flush(); !flushed) co_return fail(flushed.error().wrap(context));
  co_return Result<>{};
}

asio::awaitable<Result<>> TlsClientStream::updateKeys(bool requestPeer) {
  const std::string context = "TLS key update with " + _peer;
  if (auto queued = _connection.updateKeys(requestPeer); !queued)
    co_return fail(queued.error().wrap(context));
  if (auto flushed = co_await flush(); !flushed) co_return fail(flushed.error().wrap(context));
  co_return Result<>{};
}

asio::awaitable<Result<>> TlsClientStream::shutdown() {
  _connection.close();
  if (auto flushed = co_await flush(); !flushed)
    co_return fail(flushed.error().wrap("TLS close with " + _peer));
  boost::system::error_code error;
  _socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
  co_return Result<>{};
}

void TlsClientStream::close() {
  boost::system::error_code ignored;
  _socket.close(ignored);
}

}  // namespace velmo::proxycore::tls
