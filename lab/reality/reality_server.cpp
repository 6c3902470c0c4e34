/*
 * Runs a TLS front end that serves recognised clients and relays the others. serve reads the
 * ClientHello into raw, then either sends raw to the target and pipes both ways, or drives a
 * ServerConnection until it is established and wraps it for the handler. The socket work is done
 * around the connection: advanceUntil feeds it received bytes and flush writes out what it has
 * queued, so write and shutdown both flush after it. Sessions use _config and _handler, so the
 * server object must outlive them.
 */
#include "lab/reality/reality_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <iostream>

#include "lab/reality/reality_authorization.hpp"
#include "proxycore/net/dialer.hpp"

namespace velmo::lab::reality {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

namespace {

constexpr size_t kMaxClientHello = 64 * 1024;

struct ReceivedHello {
  std::vector<uint8_t> message;
  size_t recordBytes = 0;  // of `raw`, the records that carried the message
};

// Reads whole records until one ClientHello message is complete; `raw` keeps every byte read.
asio::awaitable<Result<ReceivedHello>> readClientHello(tcp::socket& socket, std::vector<uint8_t>& raw) {
  std::vector<uint8_t> message;
  // Everything in raw before this offset has been consumed, its record bodies copied to message.
  size_t parsed = 0;
  for (;;) {
    // A record header is 5 bytes, with the body length in the last two: 02 00 there is 512, so the
    // record takes 517 bytes.
    while (raw.size() - parsed >= 5) {
      const size_t length = (size_t{raw[parsed + 3]} << 8) | raw[parsed + 4];
      if (raw[parsed] != 22) co_return fail("not a TLS handshake record");
      // The body is incomplete; parsed stays at the header so the record is looked at again after
      // the next read.
      if (raw.size() - parsed < 5 + length) break;
      message.insert(message.end(), raw.begin() + static_cast<long>(parsed + 5),
                     raw.begin() + static_cast<long>(parsed + 5 + length));
      parsed += 5 + length;
      // The 4-byte message header may itself be split across records. Its length field excludes
      // those 4 bytes, so 00 02 00 means a total of 516.
      if (message.size() >= 4) {
        const size_t total = 4 + ((size_t{message[1]} << 16) | (size_t{message[2]} << 8) | message[3]);
        if (total > kMaxClientHello) co_return fail("ClientHello too large");
        if (message.size() >= total) {
          if (message.size() > total) co_return fail("ClientHello shares a record with other data");
          // Returning parsed lets serve tell the ClientHello's records from session bytes that
          // came with them.
          co_return ReceivedHello{std::move(message), parsed};
        }
      }
    }
    std::array<uint8_t, 4096> buffer;
    auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), kNoThrow);
    if (error) co_return fail(Error::system("read ClientHello", error));
    raw.insert(raw.end(), buffer.begin(), buffer.begin() + static_cast<long>(count));
    // Caps what is held for a message that never completes: 65536 bytes plus eight 5-byte headers,
    // 65576 in all.
    if (raw.size() > kMaxClientHello + 5 * 8) co_return fail("ClientHello too large");
  }
}

// Copies one direction until a read or write reports an error, end of stream included.
asio::awaitable<void> pipe(tcp::socket& from, tcp::socket& to) {
  std::array<uint8_t, 16 * 1024> buffer;
  for (;;) {
    auto [error, count] = co_await from.async_read_some(asio::buffer(buffer), kNoThrow);
    if (error) break;
    auto [writeError, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), count), kNoThrow);
    if (writeError) break;
  }
  // Passes the end of this direction on while the opposite pipe may still be carrying data.
  boost::system::error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

// The unrecognised client talks to the real target, starting with the ClientHello it already sent.
asio::awaitable<void> relayToTarget(tcp::socket client, const std::vector<uint8_t>& raw,
                                    tcp::endpoint target) {
  auto dialed = co_await proxycore::dialTcp(target);
  if (!dialed) co_return;
  tcp::socket upstream = std::move(*dialed);
  // The target must see the ClientHello before anything else from the client, so it is written
  // before the pipes start.
  auto [error, written] = co_await asio::async_write(upstream, asio::buffer(raw), kNoThrow);
  if (error) co_return;
  using namespace asio::experimental::awaitable_operators;
  // Waits for both directions, which keeps the two sockets, owned by this frame, alive for both
  // pipes.
  co_await (pipe(client, upstream) && pipe(upstream, client));
}

asio::awaitable<Result<>> flush(tcp::socket& socket, ServerConnection& connection) {
  const auto output = connection.takeOutput();
  if (output.empty()) co_return Result<>{};
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(output), kNoThrow);
  if (error) co_return fail(Error::system("write to client", error));
  co_return Result<>{};
}

// Processes records until `done` holds, reading more from the socket as needed.
asio::awaitable<Result<>> advanceUntil(tcp::socket& socket, ServerConnection& connection, auto done) {
  while (!done()) {
    auto processed = connection.processRecord();
    if (!processed) co_return fail(processed.error());
    // A true result leads back to testing done; a false one means more bytes are needed from the
    // socket.
    if (*processed) continue;
    std::array<uint8_t, 16 * 1024> buffer;
    auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), kNoThrow);
    if (error) co_return fail(Error::system("read from client", error));
    connection.receive(std::span(buffer.data(), count));
  }
  co_return Result<>{};
}

}  // namespace

asio::awaitable<Result<size_t>> RealityServerStream::readSome(std::span<uint8_t> out) {
  // Only data or the peer's close ends the wait, so a record that brings neither does not surface
  // as a read of 0.
  auto ready = co_await advanceUntil(_socket, *_connection, [&] {
    return _connection->applicationDataAvailable() > 0 || _connection->peerClosed();
  });
  if (!ready) co_return fail(ready.error());
  co_return _connection->readApplicationData(out);
}

asio::awaitable<Result<>> RealityServerStream::write(std::span<const uint8_t> data) {
  if (auto written = _connection->writeApplicationData(data); !written) co_return written;
  co_return co_await flush(_socket, *_connection);
}

asio::awaitable<Result<>> RealityServerStream::shutdown() {
  _connection->close();
  auto flushed = co_await flush(_socket, *_connection);
  boost::system::error_code ignored;
  // Runs even when the flush failed; that error is still returned.
  _socket.shutdown(tcp::socket::shutdown_send, ignored);
  co_return flushed;
}

void RealityServerStream::close() {
  boost::system::error_code ignored;
  _socket.close(ignored);
}

RealityServer::RealityServer(asio::io_context& io, RealityServerConfig config, tcp::endpoint listen,
                             Handler handler)
    : _config(std::move(config)), _acceptor(io, listen), _handler(std::move(handler)) {}

void RealityServer::start() { asio::co_spawn(_acceptor.get_executor(), acceptLoop(), asio::detached); }

void RealityServer::stop() {
  // Ends acceptLoop through its failed accept; sessions already spawned go on.
  boost::system::error_code ignored;
  _acceptor.close(ignored);
}

asio::awaitable<void> RealityServer::acceptLoop() {
  for (;;) {
    auto [error, client] = co_await _acceptor.async_accept(kNoThrow);
    if (error) co_return;
    asio::co_spawn(_acceptor.get_executor(), serve(std::move(client)), asio::detached);
  }
}

asio::awaitable<void> RealityServer::serve(tcp::socket client) {
  std::vector<uint8_t> raw;
  auto received = co_await readClientHello(client, raw);
  if (!received) co_return;
  auto hello = parseClientHello(received->message);
  auto authKey =
      hello ? authorize(_config, *hello) : Result<proxycore::reality::AuthKey>(fail(hello.error()));
  if (!authKey) {
    std::clog << "reality: relaying an unrecognised client to the target: " << authKey.error().text() << '\n';
    co_await relayToTarget(std::move(client), raw, _config.target);
    co_return;
  }
  auto connection = ServerConnection::accept(_config, *hello, *authKey);
  if (!connection) co_return;
  ServerConnection& c = **connection;
  // Bytes read after the ClientHello belong to the TLS session.
  c.receive(std::span(raw).subspan(received->recordBytes));
  // The server's answer has to go out before the wait, as the client needs it to finish its side
  // of the handshake.
  if (!co_await flush(client, c)) co_return;
  if (!co_await advanceUntil(client, c, [&] { return c.established(); })) co_return;
  co_await _handler(std::make_unique<RealityServerStream>(std::move(client), std::move(*connection)));
}

asio::awaitable<void> echo(std::unique_ptr<RealityServerStream> stream) {
  std::array<uint8_t, 16 * 1024> buffer;
  for (;;) {
    auto count = co_await stream->readSome(buffer);
    // A read of 0 is the client's close and a failed one a broken session; both still lead to
    // shutdown.
    if (!count || *count == 0) break;
    if (!co_await stream->write(std::span(buffer.data(), *count))) break;
  }
  (void)co_await stream->shutdown();
}

}  // namespace velmo::lab::reality
