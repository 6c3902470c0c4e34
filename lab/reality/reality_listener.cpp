/*
 * Accepts TCP clients and gives each its own coroutine, which collects a ClientHello and then
 * takes one of two paths. If parsing or authorisation fails, the bytes read so far go to the relay
 * with the socket; otherwise a RealitySessionStream finishes the handshake and passes to the
 * handler. Sessions use the listener's _config and _handler, so the listener must outlive them,
 * and stop does not end them.
 */
#include "lab/reality/reality_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <iostream>

#include "common/asio/spawn_logged.hpp"
#include "lab/reality/camouflage_relay.hpp"
#include "lab/reality/client_hello_parser.hpp"
#include "lab/reality/reality_authorization.hpp"
#include "lab/reality/record_framing.hpp"

namespace velmo::lab::reality {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

using proxycore::tls::kRecordHeaderSize;

constexpr size_t kMaxClientHello = 64 * 1024;

struct ReceivedHello {
  std::vector<uint8_t> message;
  size_t recordBytes = 0;  // of the raw bytes, the records that carried the message
};

// Reads handshake records until one ClientHello is complete; `raw` keeps every byte read, for the relay.
asio::awaitable<Result<ReceivedHello>> readClientHello(tcp::socket& socket, std::vector<uint8_t>& raw) {
  std::vector<uint8_t> message;
  // Offset in raw of the first record not yet taken; raw itself is not trimmed.
  size_t parsed = 0;
  for (;;) {
    // One read can bring several records and one message can span several, so whole records are
    // consumed here before more is read.
    while (const size_t size = frontRecordSize(std::span(raw).subspan(parsed))) {
      if (raw[parsed] != 22) co_return fail("not a TLS handshake record");
      if (raw.size() - parsed < size) break;
      message.insert(message.end(), raw.begin() + static_cast<long>(parsed + kRecordHeaderSize),
                     raw.begin() + static_cast<long>(parsed + size));
      parsed += size;
      if (message.size() < 4) continue;
      // Bytes 1 to 3 hold the body length: 00 02 00 is 512, so the whole message is 516 bytes.
      const size_t total = 4 + ((size_t{message[1]} << 16) | (size_t{message[2]} << 8) | message[3]);
      if (total > kMaxClientHello) co_return fail("ClientHello too large");
      if (message.size() == total) co_return ReceivedHello{std::move(message), parsed};
      // ReceivedHello splits raw only at a record boundary, so it could not describe extra bytes
      // inside the last record.
      if (message.size() > total) co_return fail("ClientHello shares a record with other data");
    }
    std::array<uint8_t, 4096> buffer;
    auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), kTuple);
    if (error) co_return fail(Error::system("read ClientHello", error, ErrorKind::networkOperation));
    raw.insert(raw.end(), buffer.begin(), buffer.begin() + static_cast<long>(count));
    // Bounds a client whose message never completes, with room for eight record headers beyond the
    // message.
    if (raw.size() > kMaxClientHello + 8 * kRecordHeaderSize) co_return fail("ClientHello too large");
  }
}

}  // namespace

RealityListener::RealityListener(asio::io_context& io, RealityServerConfig config, tcp::endpoint listen,
                                 Handler handler)
    : _config(std::move(config)), _acceptor(io, listen), _handler(std::move(handler)) {}

void RealityListener::start() {
  spawnLogged(_acceptor.get_executor(), acceptLoop(), "REALITY listener: accept");
}

void RealityListener::stop() {
  boost::system::error_code ignored;
  _acceptor.close(ignored);
}

asio::awaitable<void> RealityListener::acceptLoop() {
  for (;;) {
    auto [error, client] = co_await _acceptor.async_accept(kTuple);
    // stop closes the acceptor, which ends the loop here; after other accept errors the loop goes
    // on to the next client.
    if (error == asio::error::operation_aborted || !_acceptor.is_open()) co_return;
    if (error) continue;
    // Small writes (HTTP/2 headers, a VLESS answer) must not wait for the previous one's ACK.
    boost::system::error_code ignored;
    client.set_option(tcp::no_delay(true), ignored);
    spawnLogged(_acceptor.get_executor(), serve(std::move(client)), "REALITY listener: session");
  }
}

asio::awaitable<void> RealityListener::serve(tcp::socket client) {
  std::vector<uint8_t> raw;
  auto received = co_await readClientHello(client, raw);
  if (!received) co_return;
  auto hello = parseClientHello(received->message);
  // A parse error is turned into an authorisation error, so both kinds of failure reach the same
  // relay.
  auto authKey =
      hello ? authorize(_config, *hello) : Result<proxycore::reality::AuthKey>(fail(hello.error()));
  if (!authKey) {
    std::clog << "REALITY listener: relaying an unrecognised client to the camouflage target: "
              << authKey.error().text() << '\n';
    co_await relayToCamouflageTarget(std::move(client), raw, _config.target);
    co_return;
  }
  auto connection = ServerConnection::accept(_config, *hello, *authKey);
  if (!connection) co_return;
  // Bytes after the ClientHello's records are the stream's first input: with 600 read and 522 in
  // those records, the last 78 go along.
  auto stream = std::make_unique<RealitySessionStream>(
      std::move(client), std::move(*connection),
      std::vector<uint8_t>(raw.begin() + static_cast<long>(received->recordBytes), raw.end()),
      _directSwitches);
  if (auto established = co_await stream->finishHandshake(); !established) {
    std::clog << "REALITY listener: " << established.error().text() << '\n';
    co_return;
  }
  co_await _handler(std::move(stream));
}

}  // namespace velmo::lab::reality
