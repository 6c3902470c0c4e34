/*
 * Carries one authorised session over a socket, first through a ServerConnection and later, if
 * switched, as bare bytes. Socket bytes land in _received, where the part from _receivedOffset to
 * _receivedEnd is still unprocessed, and go to the connection one whole record at a time.
 * finishHandshake comes before data is read or written. Each direction has its own switch to
 * direct copy, after which reads or writes go straight to the socket.
 */
#include "lab/reality/reality_session_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>

#include "lab/reality/record_framing.hpp"
#include "proxycore/tls/constants.hpp"

namespace velmo::lab::reality {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

// Large reads: each one costs a system call and, on the relay's far side, wakes the reader once.
constexpr size_t kReadSize = 256 * 1024;

}  // namespace

RealitySessionStream::RealitySessionStream(tcp::socket socket, std::unique_ptr<ServerConnection> connection,
                                           std::vector<uint8_t> received,
                                           std::shared_ptr<std::atomic<size_t>> directSwitches)
    : _socket(std::move(socket)),
      _connection(std::move(connection)),
      _received(std::move(received)),
      _receivedEnd(_received.size()),
      _directSwitches(std::move(directSwitches)) {}

asio::awaitable<Result<>> RealitySessionStream::flush() {
  // A write already in progress picks up whatever is queued meanwhile; `_sending` is in use until then.
  if (_writing) co_return Result<>{};
  _writing = true;
  for (;;) {
    _connection->swapOutput(_sending);
    if (_sending.empty()) break;
    auto [error, written] = co_await asio::async_write(_socket, asio::buffer(_sending), kTuple);
    if (error) {
      // Cleared on failure too, or every later flush would return success without sending
      // anything.
      _writing = false;
      co_return fail(Error::system("REALITY write to client", error, ErrorKind::networkOperation));
    }
  }
  _writing = false;
  co_return Result<>{};
}

Result<bool> RealitySessionStream::processBufferedRecord() {
  const auto pending = std::span(_received).subspan(_receivedOffset, _receivedEnd - _receivedOffset);
  const size_t size = frontRecordSize(pending);
  // Checked before the record is complete, so an oversized one is refused from its header without
  // waiting for the body.
  if (size > proxycore::tls::kRecordHeaderSize + proxycore::tls::kMaxCiphertext)
    return fail("client record too long");
  if (size == 0 || pending.size() < size) return false;
  // Only one record is handed over, so whatever follows stays raw in _received for
  // switchReadsToDirect to return.
  _connection->receive(pending.first(size));
  _receivedOffset += size;
  auto processed = _connection->processRecord();
  if (!processed) return fail(processed.error().wrap("REALITY session"));
  return true;
}

asio::awaitable<Result<bool>> RealitySessionStream::processNextRecord() {
  for (;;) {
    auto processed = processBufferedRecord();
    if (!processed || *processed) co_return processed;
    // Move the unprocessed tail to the front, then read as much as the socket has. The storage only
    // grows, so it is not cleared again for every read.
    std::copy(_received.begin() + static_cast<long>(_receivedOffset),
              _received.begin() + static_cast<long>(_receivedEnd), _received.begin());
    // With offset 300 and end 500, 200 bytes are kept and the storage grows to at least 200 +
    // 262144 = 262344.
    const size_t kept = _receivedEnd - _receivedOffset;
    _receivedOffset = 0;
    _receivedEnd = kept;
    if (_received.size() < kept + kReadSize) _received.resize(kept + kReadSize);
    auto [error, count] = co_await _socket.async_read_some(
        asio::buffer(_received.data() + kept, _received.size() - kept), kTuple);
    if (!error) _receivedEnd += count;
    // End of stream is reported as false, apart from read errors, so each caller can word its own
    // failure.
    if (error == asio::error::eof) co_return false;
    if (error) co_return fail(Error::system("REALITY read from client", error, ErrorKind::networkOperation));
  }
}

asio::awaitable<Result<>> RealitySessionStream::finishHandshake() {
  if (auto flushed = co_await flush(); !flushed) co_return flushed;
  while (!_connection->established()) {
    auto processed = co_await processNextRecord();
    if (!processed) co_return fail(processed.error());
    if (!*processed) co_return fail("client left during the REALITY handshake");
  }
  co_return Result<>{};
}

asio::awaitable<Result<size_t>> RealitySessionStream::readSome(std::span<uint8_t> out) {
  if (_readsDirect) {
    auto [error, count] = co_await _socket.async_read_some(asio::buffer(out.data(), out.size()), kTuple);
    if (error == asio::error::eof) co_return size_t{0};
    if (error) co_return fail(Error::system("direct read from client", error, ErrorKind::networkOperation));
    co_return count;
  }
  // Reports the failure met during an earlier call's read-ahead, now that the data read before it
  // has been returned.
  if (_readAheadFailure) co_return fail(*_readAheadFailure);
  while (_connection->applicationDataAvailable() == 0 && !_connection->peerClosed()) {
    auto processed = co_await processNextRecord();
    if (!processed) co_return fail(processed.error());
    // A bare end of the socket could be a cut connection, so it is kept apart from the orderly
    // close, which returns 0.
    if (!*processed) co_return fail(Error("client closed without close_notify", ErrorKind::networkOperation));
  }
  // When _readAhead is off, records behind the one that gave data are not opened in this call and
  // stay raw.
  size_t filled = _connection->readApplicationData(out);
  // Records already here fill the rest of a large read: the relay then writes in larger pieces.
  while (_readAhead && filled < out.size() && !_connection->peerClosed()) {
    auto processed = processBufferedRecord();
    if (!processed) {
      // Held for the next call: if 1000 bytes are already in out when a bad record turns up, this
      // call returns 1000 and the next one fails.
      _readAheadFailure = processed.error();
      break;
    }
    if (!*processed) break;
    filled += _connection->readApplicationData(out.subspan(filled));
  }
  co_return filled;
}

asio::awaitable<Result<>> RealitySessionStream::write(std::span<const uint8_t> data) {
  if (!_writesDirect) {
    if (auto sealed = _connection->writeApplicationData(data); !sealed) co_return sealed;
    co_return co_await flush();
  }
  auto [error, written] = co_await asio::async_write(_socket, asio::buffer(data.data(), data.size()), kTuple);
  if (error) co_return fail(Error::system("direct write to client", error, ErrorKind::networkOperation));
  co_return Result<>{};
}

asio::awaitable<Result<>> RealitySessionStream::shutdown() {
  // After the switch this direction carries bare bytes, where a closing record would read as
  // payload.
  if (!_writesDirect) {
    _connection->close();
    if (auto flushed = co_await flush(); !flushed) co_return flushed;
  }
  boost::system::error_code ignored;
  _socket.shutdown(tcp::socket::shutdown_send, ignored);
  co_return Result<>{};
}

void RealitySessionStream::close() {
  boost::system::error_code ignored;
  _socket.close(ignored);
}

Result<> RealitySessionStream::switchWritesToDirect() {
  // From here write bypasses the connection. No flush may be running, or two writes would overlap
  // on the socket.
  _writesDirect = true;
  ++*_directSwitches;
  return {};
}

Result<std::vector<uint8_t>> RealitySessionStream::switchReadsToDirect() {
  // Order matters: decrypted data came first, then the unopened bytes. With 100 decrypted and 50
  // raw bytes the caller gets 150, and must use them before calling readSome, which now reads from
  // the socket only.
  std::vector<uint8_t> rest(_connection->applicationDataAvailable());
  rest.resize(_connection->readApplicationData(rest));
  rest.insert(rest.end(), _received.begin() + static_cast<long>(_receivedOffset),
              _received.begin() + static_cast<long>(_receivedEnd));
  _received.clear();
  _receivedOffset = _receivedEnd = 0;
  _readsDirect = true;
  ++*_directSwitches;
  return rest;
}

}  // namespace velmo::lab::reality
