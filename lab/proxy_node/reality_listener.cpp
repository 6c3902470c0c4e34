/*
 * Accepts TCP clients and separates them by their ClientHello: one that passes authorisation gets
 * a REALITY session, handed on as a byte stream, and other hellos are relayed to the target. The
 * raw bytes are kept from the first read, because the relay replays them and a session starts with
 * whatever follows the hello. Within a session, received bytes wait in one buffer, whole records
 * go to the connection, and flush sends what the connection has queued. Reads and writes can each
 * change to raw socket bytes, independently and for good.
 */
#include "lab/proxy_node/reality_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <iostream>

#include "lab/reality/client_hello_parser.hpp"
#include "lab/reality/reality_authorization.hpp"
#include "proxycore/net/dialer.hpp"
#include "proxycore/tls/constants.hpp"

namespace velmo::lab::proxy_node {

namespace asio = boost::asio;
using asio::ip::tcp;
// Operations return their error beside the result instead of throwing, so an end of stream can be
// told from a failure in line.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

constexpr size_t kRecordHeader = 5;
constexpr size_t kMaxClientHello = 64 * 1024;
// Large reads: each one costs a system call and, on the relay's far side, wakes the reader once.
constexpr size_t kReadSize = 256 * 1024;

// Size of the whole record at the front of `bytes`, or 0 while its header is incomplete.
size_t frontRecordSize(std::span<const uint8_t> bytes) {
  if (bytes.size() < kRecordHeader) return 0;
  // Bytes 3 and 4 hold the payload length, high byte first: a header of 16 03 01 02 00 gives 5 +
  // 512 = 517.
  return kRecordHeader + ((size_t{bytes[3]} << 8) | bytes[4]);
}

struct ReceivedHello {
  std::vector<uint8_t> message;
  size_t recordBytes = 0;  // of the raw bytes, the records that carried the message
};

// Reads handshake records until one ClientHello is complete; `raw` keeps every byte read, for the relay.
asio::awaitable<Result<ReceivedHello>> readClientHello(tcp::socket& socket, std::vector<uint8_t>& raw) {
  // message gathers record payloads without their headers, while parsed counts the raw bytes
  // already taken.
  std::vector<uint8_t> message;
  size_t parsed = 0;
  for (;;) {
    while (const size_t size = frontRecordSize(std::span(raw).subspan(parsed))) {
      // 22 is the handshake record type. It is checked as soon as the header is there, so other
      // traffic is refused without waiting for a full record.
      if (raw[parsed] != 22) co_return fail("not a TLS handshake record");
      if (raw.size() - parsed < size) break;
      message.insert(message.end(), raw.begin() + static_cast<long>(parsed + kRecordHeader),
                     raw.begin() + static_cast<long>(parsed + size));
      parsed += size;
      if (message.size() < 4) continue;
      // The message has its own header of a type byte and a 24-bit length, which may be split
      // across records. A length of 00 01 fc means 4 + 508 = 512 bytes in all.
      const size_t total = 4 + ((size_t{message[1]} << 16) | (size_t{message[2]} << 8) | message[3]);
      if (total > kMaxClientHello) co_return fail("ClientHello too large");
      // parsed now points just behind the hello's last record; raw bytes beyond it arrived early
      // and belong to what follows.
      if (message.size() == total) co_return ReceivedHello{std::move(message), parsed};
      if (message.size() > total) co_return fail("ClientHello shares a record with other data");
    }
    std::array<uint8_t, 4096> buffer;
    auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), kTuple);
    if (error) co_return fail(Error::system("read ClientHello", error, ErrorKind::networkOperation));
    raw.insert(raw.end(), buffer.begin(), buffer.begin() + static_cast<long>(count));
    // Leaves room for eight record headers on top of the message limit; a hello cut into many
    // small records can reach this limit first.
    if (raw.size() > kMaxClientHello + 8 * kRecordHeader) co_return fail("ClientHello too large");
  }
}

// Copies one direction until it ends or fails, then passes the end on as a half-close so that the
// other direction can still finish. Each write completes before the next read, so a slow receiver
// holds the sender back.
asio::awaitable<void> pipe(tcp::socket& from, tcp::socket& to) {
  std::array<uint8_t, 16 * 1024> buffer;
  for (;;) {
    auto [error, count] = co_await from.async_read_some(asio::buffer(buffer), kTuple);
    if (error) break;
    auto [writeError, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), count), kTuple);
    if (writeError) break;
  }
  boost::system::error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

// The unrecognised client talks to the real target, starting with the ClientHello it already sent.
asio::awaitable<void> relayToTarget(tcp::socket client, const std::vector<uint8_t>& raw,
                                    tcp::endpoint target) {
  auto dialed = co_await proxycore::dialTcp(target);
  if (!dialed) co_return;
  tcp::socket upstream = std::move(*dialed);
  auto [error, written] = co_await asio::async_write(upstream, asio::buffer(raw), kTuple);
  if (error) co_return;
  using namespace asio::experimental::awaitable_operators;
  // Both sockets belong to this coroutine, so it waits for both directions before releasing them.
  // pipe returns normally on an error, so one direction ending does not cancel the other.
  co_await (pipe(client, upstream) && pipe(upstream, client));
}

}  // namespace

// Bytes that came behind the ClientHello become the first pending input and are processed before
// the socket is read. _receivedEnd takes its value from the member _received, which therefore has
// to be declared before it.
RealitySessionStream::RealitySessionStream(tcp::socket socket,
                                           std::unique_ptr<reality::ServerConnection> connection,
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
  // Runs until nothing is queued, because other calls may queue more while a write is suspended.
  // With one write at a time the records keep their order. A call that found _writing set returns
  // before its data is sent, and a later write error goes to the call that runs this loop.
  for (;;) {
    _connection->swapOutput(_sending);
    if (_sending.empty()) break;
    auto [error, written] = co_await asio::async_write(_socket, asio::buffer(_sending), kTuple);
    if (error) {
      // Has to be cleared on failure too, or later calls would take a write to be in progress and
      // send nothing.
      _writing = false;
      co_return fail(Error::system("REALITY write to client", error, ErrorKind::networkOperation));
    }
  }
  _writing = false;
  co_return Result<>{};
}

// Handles at most one record and does no socket work: true after a record, false while more bytes
// are needed.
Result<bool> RealitySessionStream::processBufferedRecord() {
  const auto pending = std::span(_received).subspan(_receivedOffset, _receivedEnd - _receivedOffset);
  const size_t size = frontRecordSize(pending);
  // Judged from the header alone, so an oversized record is refused at once and not collected
  // first.
  if (size > kRecordHeader + proxycore::tls::kMaxCiphertext) return fail("client record too long");
  if (size == 0 || pending.size() < size) return false;
  _connection->receive(pending.first(size));
  _receivedOffset += size;
  auto processed = _connection->processRecord();
  if (!processed) return fail(processed.error().wrap("REALITY session"));
  return true;
}

// True means that a record was processed, not that application data came with it, so callers loop
// on a condition of their own.
asio::awaitable<Result<bool>> RealitySessionStream::processNextRecord() {
  for (;;) {
    auto processed = processBufferedRecord();
    if (!processed || *processed) co_return processed;
    // Move the unprocessed tail to the front, then read as much as the socket has. The storage only
    // grows, so it is not cleared again for every read.
    std::copy(_received.begin() + static_cast<long>(_receivedOffset),
              _received.begin() + static_cast<long>(_receivedEnd), _received.begin());
    const size_t kept = _receivedEnd - _receivedOffset;
    _receivedOffset = 0;
    _receivedEnd = kept;
    // The vector's size is room, and _receivedEnd marks where the content stops. With 100 bytes
    // kept there have to be at least 262244, so a full read fits behind them.
    if (_received.size() < kept + kReadSize) _received.resize(kept + kReadSize);
    auto [error, count] = co_await _socket.async_read_some(
        asio::buffer(_received.data() + kept, _received.size() - kept), kTuple);
    if (!error) _receivedEnd += count;
    // An end of stream is reported as false and not as an error, as its meaning depends on the
    // caller.
    if (error == asio::error::eof) co_return false;
    if (error) co_return fail(Error::system("REALITY read from client", error, ErrorKind::networkOperation));
  }
}

asio::awaitable<Result<>> RealitySessionStream::finishHandshake() {
  // The server's part of the handshake has to go out first, since the client's answer depends on
  // it; waiting for a record before that would stall both sides.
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
  if (_readAheadFailure) co_return fail(*_readAheadFailure);
  while (_connection->applicationDataAvailable() == 0 && !_connection->peerClosed()) {
    auto processed = co_await processNextRecord();
    if (!processed) co_return fail(processed.error());
    // A TCP end without close_notify could be a cut connection, so it is not passed off as a
    // normal end of data.
    if (!*processed) co_return fail(Error("client closed without close_notify", ErrorKind::networkOperation));
  }
  size_t filled = _connection->readApplicationData(out);
  // Records already here fill the rest of a large read: the relay then writes in larger pieces.
  while (_readAhead && filled < out.size() && !_connection->peerClosed()) {
    // Takes only what is already buffered, so a caller that has some data is not kept waiting for
    // more.
    auto processed = processBufferedRecord();
    if (!processed) {
      // The bytes counted in filled are good and are returned now; the error is kept for the next
      // readSome.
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
  if (!_writesDirect) {
    _connection->close();
    // What the connection queued on closing has to be written before the send side is shut, as
    // nothing can follow afterwards. In direct mode there is no such layer to end.
    if (auto flushed = co_await flush(); !flushed) co_return flushed;
  }
  boost::system::error_code ignored;
  _socket.shutdown(tcp::socket::shutdown_send, ignored);
  co_return Result<>{};
}

// Ends both directions at once and drops output still queued; shutdown is the orderly way and
// leaves reading open.
void RealitySessionStream::close() {
  boost::system::error_code ignored;
  _socket.close(ignored);
}

// Flushes nothing itself, so earlier writes have to be finished before the switch or raw bytes
// could get among them. The counter goes up once per direction, by two for a session that switches
// both.
Result<> RealitySessionStream::switchWritesToDirect() {
  _writesDirect = true;
  ++*_directSwitches;
  return {};
}

Result<std::vector<uint8_t>> RealitySessionStream::switchReadsToDirect() {
  // Data already decrypted but not yet read comes first, since it arrived before the raw bytes
  // added below.
  std::vector<uint8_t> rest(_connection->applicationDataAvailable());
  rest.resize(_connection->readApplicationData(rest));
  // These bytes are passed on as they came and not as records. Processing any of them earlier
  // would spoil the switch, which is why readSome reads ahead only when _readAhead is set.
  rest.insert(rest.end(), _received.begin() + static_cast<long>(_receivedOffset),
              _received.begin() + static_cast<long>(_receivedEnd));
  _received.clear();
  _receivedOffset = _receivedEnd = 0;
  _readsDirect = true;
  ++*_directSwitches;
  return rest;
}

// The acceptor binds and listens while it is constructed and throws on failure, so a port that
// cannot be used shows before start.
RealityListener::RealityListener(asio::io_context& io, reality::RealityServerConfig config,
                                 tcp::endpoint listen, Handler handler)
    : _config(std::move(config)), _acceptor(io, listen), _handler(std::move(handler)) {}

// The detached loop uses this object's members, so the listener has to outlive it.
void RealityListener::start() { asio::co_spawn(_acceptor.get_executor(), acceptLoop(), asio::detached); }

// Aborts the pending accept, which ends the loop; clients already being served go on.
void RealityListener::stop() {
  boost::system::error_code ignored;
  _acceptor.close(ignored);
}

asio::awaitable<void> RealityListener::acceptLoop() {
  for (;;) {
    auto [error, client] = co_await _acceptor.async_accept(kTuple);
    // The second test covers a stop that comes after an accept has completed but before the loop
    // resumes. Other errors concern a single connection, and the loop goes on.
    if (error == asio::error::operation_aborted || !_acceptor.is_open()) co_return;
    if (error) continue;
    // Small writes (HTTP/2 headers, a VLESS answer) must not wait for the previous one's ACK.
    boost::system::error_code ignored;
    client.set_option(tcp::no_delay(true), ignored);
    // Each client has its own coroutine, so a slow handshake does not delay the next accept.
    asio::co_spawn(_acceptor.get_executor(), serve(std::move(client)), asio::detached);
  }
}

asio::awaitable<void> RealityListener::serve(tcp::socket client) {
  std::vector<uint8_t> raw;
  auto received = co_await readClientHello(client, raw);
  if (!received) co_return;
  auto hello = reality::parseClientHello(received->message);
  // A hello that cannot be parsed becomes a failed authorisation, so both cases take the same
  // relay path.
  auto authKey =
      hello ? reality::authorize(_config, *hello) : Result<proxycore::reality::AuthKey>(fail(hello.error()));
  if (!authKey) {
    std::clog << "proxy node: relaying an unrecognised client to the camouflage target: "
              << authKey.error().text() << '\n';
    // The target needs raw, because message no longer has the record headers the client sent.
    co_await relayToTarget(std::move(client), raw, _config.target);
    co_return;
  }
  auto connection = reality::ServerConnection::accept(_config, *hello, *authKey);
  if (!connection) co_return;
  // The session's input starts behind the hello: with 523 bytes read and recordBytes at 517, six
  // bytes go in.
  auto stream = std::make_unique<RealitySessionStream>(
      std::move(client), std::move(*connection),
      std::vector<uint8_t>(raw.begin() + static_cast<long>(received->recordBytes), raw.end()),
      _directSwitches);
  if (auto established = co_await stream->finishHandshake(); !established) {
    std::clog << "proxy node: " << established.error().text() << '\n';
    co_return;
  }
  co_await _handler(std::move(stream));
}

}  // namespace velmo::lab::proxy_node
