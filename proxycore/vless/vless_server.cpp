/*
 * Serves one accepted client stream from its first byte to its end. The request is read and
 * checked against the configured users while a deadline runs; the stream is then wrapped in its
 * header and flow layers and handed to a TCP relay, a UDP loop with one target, or a mux loop with
 * several UDP sessions. Errors travel as Result values, so a loop that fails has to close its
 * stream or socket itself to wake its counterpart. The helpers borrow the streams by reference,
 * and there is no locking: the coroutines of one connection must not run in parallel.
 */
#include "proxycore/vless/vless_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <map>

#include "common/asio/spawn_logged.hpp"
#include "proxycore/vless/header_stream.hpp"
#include "proxycore/vless/mux_frame.hpp"
#include "proxycore/vless/relay.hpp"
#include "proxycore/vless/request_header.hpp"
#include "proxycore/vless/udp_framing.hpp"

namespace velmo::proxycore::vless {
namespace {

namespace asio = boost::asio;
// With this token a cancelled wait returns its error code as a value instead of throwing;
// cancellation is the normal end of the timers here.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Closes the connection if the request has not arrived in time.
class HandshakeDeadline {
 public:
  // The waiting coroutine may still be scheduled after this object is gone, so the timer and flags
  // live in a shared State. The stream is borrowed by reference and must exist until disarm().
  HandshakeDeadline(asio::any_io_executor executor, std::chrono::milliseconds timeout, ByteStream& stream)
      : _state(std::make_shared<State>(executor)) {
    _state->timer.expires_after(timeout);
    spawnLogged(
        executor,
        [state = _state, &stream]() -> asio::awaitable<void> {
          auto [error] = co_await state->timer.async_wait(kTuple);
          // Both tests are needed. cancel() cannot reach a wait that has already completed but not
          // yet resumed: that one reports no error, and the flag alone keeps it from touching a
          // stream that may be gone.
          if (error || state->disarmed) co_return;
          // Set before the close, so that the reader woken by the close can already see why its
          // read failed.
          state->expired = true;
          stream.close();
        },
        "VLESS inbound: handshake deadline");
  }
  ~HandshakeDeadline() { disarm(); }
  HandshakeDeadline(const HandshakeDeadline&) = delete;
  HandshakeDeadline& operator=(const HandshakeDeadline&) = delete;

  void disarm() {
    _state->disarmed = true;
    _state->timer.cancel();
  }
  [[nodiscard]] bool expired() const { return _state->expired; }

 private:
  struct State {
    explicit State(asio::any_io_executor executor) : timer(executor) {}
    asio::steady_timer timer;
    bool disarmed = false;
    bool expired = false;
  };
  std::shared_ptr<State> _state;
};

struct Handshake {
  RequestHeader request;
  // Points into the users of VlessServerOptions, so that vector must stay alive and unchanged
  // while the handshake is in use.
  const VlessUser* user = nullptr;
  std::vector<uint8_t> body;  // payload bytes read with the header
};

// The servers' test for XUDP: session 0 and network UDP in the first frame.
bool startsWithXudp(std::span<const uint8_t> body) {
  // Bytes 2 and 3 hold the session and byte 6 the network, so fewer than 7 bytes cannot be judged
  // and count as no match. Session 1 fails because one of its two bytes is not zero.
  return body.size() >= 7 && body[2] == 0 && body[3] == 0 && body[6] == static_cast<uint8_t>(MuxNetwork::udp);
}

// Needs handshake.user to be set. A Vision request is tested for the user's right, the command and
// the outer stream in that order; a request without a flow is tested only against a Vision user's
// restrictions.
Result<> checkFlow(const Handshake& handshake, bool outerCanSwitch) {
  const auto& request = handshake.request;
  const auto& user = *handshake.user;
  const std::string who = user.id.toString();
  if (request.flow == kVisionFlow) {
    if (user.flow != kVisionFlow) return fail(who + " is not able to use the flow " + request.flow);
    if (request.command == Command::udp) return fail("flow " + request.flow + " doesn't support UDP");
    if (!outerCanSwitch) return fail("XTLS only supports TLS and REALITY directly");
    return {};
  }
  if (!request.flow.empty()) return fail(who + ": unknown flow \"" + request.flow + "\"");
  // A Vision user may leave the flow empty for the UDP command, or for mux whose first frame is
  // XUDP. TCP and other mux traffic must name the flow.
  if (user.flow == kVisionFlow && (request.command == Command::tcp ||
                                   (request.command == Command::mux && !startsWithXudp(handshake.body)))) {
    return fail(who + " is not able to use \"\": client flow is empty");
  }
  return {};
}

asio::awaitable<Result<Handshake>> readHandshake(ByteStream& client, const VlessServerOptions& options) {
  Handshake handshake;
  std::vector<uint8_t> bytes;
  std::array<uint8_t, 4096> chunk;
  // Yields true when bytes were added and false at the end of the stream, leaving the caller to
  // decide whether ending there is an error.
  const auto readMore = [&]() -> asio::awaitable<Result<bool>> {
    auto count = co_await client.readSome(chunk);
    if (!count) co_return fail(count.error().wrap("read VLESS request"));
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(*count));
    co_return *count > 0;
  };
  size_t headerSize = 0;
  for (;;) {
    // Decodes from the first byte again after each read, so no parser state is kept between reads.
    // The result has three outcomes: an error, an empty value meaning that more bytes are needed,
    // or the header with its size.
    auto decoded = decodeRequestHeader(bytes);
    if (!decoded) co_return fail(decoded.error());
    if (*decoded) {
      handshake.request = std::move((*decoded)->header);
      headerSize = (*decoded)->size;
      break;
    }
    auto more = co_await readMore();
    if (!more) co_return fail(more.error());
    if (!*more) co_return fail("invalid request: truncated header");
  }
  const auto user = std::ranges::find(options.users, handshake.request.user, &VlessUser::id);
  if (user == options.users.end()) {
    co_return fail("invalid request: unknown user " + handshake.request.user.toString());
  }
  handshake.user = &*user;
  // The XUDP test needs the first frame's start; wait for it rather than judge a short read.
  if (handshake.request.command == Command::mux && handshake.request.flow.empty() &&
      user->flow == kVisionFlow) {
    // With a 30-byte header and 34 bytes read, 4 bytes of body are too few and another read
    // follows. If the stream ends first, the short body fails the XUDP test and checkFlow refuses
    // the request.
    while (bytes.size() - headerSize < 7) {
      auto more = co_await readMore();
      if (!more) co_return fail(more.error());
      if (!*more) break;
    }
  }
  // A read can run past the header. Those bytes are already gone from the client stream, so they
  // must travel on with the handshake: 100 bytes read with a 30-byte header leave 70 here.
  handshake.body.assign(bytes.begin() + static_cast<ptrdiff_t>(headerSize), bytes.end());
  co_return handshake;
}

// Serialises the answers of several UDP sessions onto the one client stream. UDP may lose datagrams, so
// a client that does not keep up loses them here instead of growing the queue without bound.
class AnswerQueue {
 public:
  AnswerQueue(asio::any_io_executor executor, ByteStream& stream) : _stream(stream), _idle(executor) {}

  // Stops taking answers and waits for a write in progress, so that the stream may go.
  asio::awaitable<void> close() {
    // The flag makes later send() calls fail, and clearing the queue lets the active writer stop
    // after its current write.
    _failed = true;
    _queue.clear();
    while (_writing) {
      // The timer serves as a signal: it is set never to fire by itself, and finishWriting()
      // cancels it to wake this loop, which then tests _writing again.
      _idle.expires_at(asio::steady_timer::time_point::max());
      co_await _idle.async_wait(kTuple);
    }
  }

  // The first caller becomes the writer and drains the queue, including answers added by others
  // while it waits. Those others return at once, so success means accepted or dropped, not
  // written.
  asio::awaitable<Result<>> send(std::vector<uint8_t> bytes) {
    if (_failed) co_return fail("VLESS client stream failed");
    // A full queue reports success on purpose, because an error would end the session's answer
    // loop. Up to 256 answers wait here, besides the one being written.
    if (_queue.size() >= kLimit) co_return Result<>{};
    _queue.push_back(std::move(bytes));
    if (_writing) co_return Result<>{};
    _writing = true;
    while (!_queue.empty()) {
      // Moved out before the write, because the queue can grow or be cleared while the write is
      // suspended and the bytes must stay valid until it completes.
      auto next = std::move(_queue.front());
      _queue.pop_front();
      if (auto written = co_await _stream.write(next); !written) {
        _failed = true;
        _queue.clear();
        finishWriting();
        co_return written;
      }
      if (_failed) _queue.clear();
    }
    finishWriting();
    co_return Result<>{};
  }

 private:
  // The flag is cleared before the wake-up, so that a waiting close() finds the writer finished.
  void finishWriting() {
    _writing = false;
    _idle.cancel();
  }

  static constexpr size_t kLimit = 256;
  ByteStream& _stream;
  asio::steady_timer _idle;
  std::deque<std::vector<uint8_t>> _queue;
  bool _writing = false;
  bool _failed = false;
};

// Runs both directions until both have ended. The end of the client stream closes the socket,
// which ends the downlink; a failed client write closes the client, which ends the uplink.
asio::awaitable<Result<>> serveUdpCommand(ByteStream& client, UdpOutboundSocket& socket, Destination target) {
  using namespace asio::experimental::awaitable_operators;
  const auto uplink = [&]() -> asio::awaitable<Result<>> {
    UdpPacketReader reader;
    std::array<uint8_t, 16 * 1024> chunk;
    Result<> outcome;
    for (;;) {
      auto count = co_await client.readSome(chunk);
      if (!count) {
        outcome = fail(count.error());
        break;
      }
      if (*count == 0) break;
      reader.append(std::span(chunk).first(*count));
      // One read can hold several packets or just part of one. The reader is drained each time,
      // and an incomplete tail waits in it for the next read.
      while (auto packet = reader.next()) {
        Datagram datagram{target, std::move(*packet)};
        // A failed send does not stop the loop, but the error is kept and returned once the
        // client's side has ended.
        if (auto sent = co_await socket.sendTo(datagram); !sent) outcome = sent;
      }
    }
    socket.close();
    co_return outcome;
  };
  const auto downlink = [&]() -> asio::awaitable<Result<>> {
    for (;;) {
      auto datagram = co_await socket.receive();
      if (!datagram) co_return Result<>{};  // the socket closed with the uplink
      std::vector<uint8_t> framed;
      // A payload that cannot be framed within the 0xFFFF limit is dropped, and the loop goes on
      // with the next datagram.
      if (!appendUdpPacket(framed, datagram->payload, 0xFFFF)) continue;
      if (auto written = co_await client.write(framed); !written) {
        client.close();
        co_return written;
      }
    }
  };
  // Errors come back as values, not exceptions, so the operator does not cancel the other side on
  // failure. Without the explicit closes in the two loops this wait might not end.
  auto [up, down] = co_await (uplink() && downlink());
  if (!up) {
    client.close();
    co_return up;
  }
  if (down) (void)co_await client.shutdown();
  co_return down;
}

// UDP sessions of Mux.Cool; XUDP is the case of one session, numbered 0.
class MuxServer {
 public:
  MuxServer(asio::any_io_executor executor, ByteStream& client, Outbound& outbound)
      : _client(client), _outbound(outbound), _context(std::make_shared<Context>(executor, client)) {}

  // Takes frames out of the reader until none is complete and reads from the client only then. It
  // ends on an error, at the end of the stream, or when handle() reports that no session is left.
  asio::awaitable<Result<>> run() {
    std::array<uint8_t, 16 * 1024> chunk;
    Result<> outcome;
    bool sessionsEnded = false;
    while (!sessionsEnded) {
      auto frame = _reader.next();
      if (!frame) {
        outcome = fail(frame.error());
        break;
      }
      if (*frame) {
        auto handled = co_await handle(**frame);
        if (!handled) {
          outcome = fail(handled.error());
          break;
        }
        sessionsEnded = *handled;
        continue;
      }
      auto count = co_await _client.readSome(chunk);
      if (!count) {
        outcome = fail(count.error());
        break;
      }
      if (*count == 0) {
        // An end between frames is a normal finish; an end inside a frame means data was lost.
        if (_reader.hasPartialFrame()) outcome = fail("Mux frame cut off by the end of the stream");
        break;
      }
      _reader.append(std::span(chunk).first(*count));
    }
    // Closing the sockets ends the answer coroutines, which hold their own references to the
    // sessions. Closing the queue then waits for the write in progress, so that nothing writes to
    // the client after run() returns.
    for (auto& [id, session] : _sessions) session->socket->close();
    _sessions.clear();
    co_await _context->answers.close();
    if (outcome) {
      (void)co_await _client.shutdown();
    } else {
      _client.close();
    }
    co_return outcome;
  }

 private:
  // Shared with the answer coroutines, which may outlive MuxServer. The stream reference inside is
  // no longer used once answers.close() has finished.
  struct Context {
    Context(asio::any_io_executor executor, ByteStream& stream) : answers(executor, stream) {}
    AnswerQueue answers;
  };
  struct Session {
    std::unique_ptr<UdpOutboundSocket> socket;
    Destination target;
  };

  // Static and given its state by value, because it may resume after MuxServer is destroyed. It
  // ends when its socket closes or the queue refuses an answer.
  static asio::awaitable<void> answer(std::shared_ptr<Context> context, std::shared_ptr<Session> session,
                                      uint16_t id) {
    for (;;) {
      auto datagram = co_await session->socket->receive();
      if (!datagram) co_return;
      auto frame = encodeMuxUdpAnswer(id, datagram->peer, datagram->payload);
      if (!frame) continue;
      if (!co_await context->answers.send(std::move(*frame))) co_return;
    }
  }

  // True when the last session has ended.
  asio::awaitable<Result<bool>> handle(MuxFrame& frame) {
    // An error returned from here ends the whole connection, not just one session, because run()
    // stops on it.
    switch (frame.status) {
      case MuxStatus::newSession: {
        if (frame.network != MuxNetwork::udp || !frame.destination) {
          co_return fail("Mux TCP sub-connections are not served, only UDP");
        }
        auto socket = co_await _outbound.openUdp();
        if (!socket) co_return fail(socket.error());
        auto session = std::make_shared<Session>(Session{std::move(*socket), *frame.destination});
        // A repeated id replaces the old session. Its socket must be closed, or its coroutine
        // would go on answering under the same id.
        if (auto old = _sessions.find(frame.session); old != _sessions.end()) old->second->socket->close();
        _sessions[frame.session] = session;
        spawnLogged(co_await asio::this_coro::executor, answer(_context, session, frame.session),
                    "VLESS inbound: mux session");
        if (!frame.data.empty()) {
          Datagram first{session->target, std::move(frame.data)};
          (void)co_await session->socket->sendTo(first);
        }
        co_return false;
      }
      case MuxStatus::keep: {
        const auto found = _sessions.find(frame.session);
        if (found == _sessions.end() || frame.data.empty()) co_return false;
        // A destination in the frame applies to this datagram alone; the session's stored target
        // stays as it was when opened.
        const Destination& target = frame.destination ? *frame.destination : found->second->target;
        Datagram datagram{target, std::move(frame.data)};
        (void)co_await found->second->socket->sendTo(datagram);
        co_return false;
      }
      case MuxStatus::end: {
        if (auto found = _sessions.find(frame.session); found != _sessions.end()) {
          found->second->socket->close();
          _sessions.erase(found);
        }
        // With sessions 1 and 2 open, ending 1 gives false and ending 2 gives true, which stops
        // run() even if the client keeps its stream open.
        co_return _sessions.empty();
      }
      case MuxStatus::keepAlive:
        co_return false;
    }
    co_return false;
  }

  ByteStream& _client;
  Outbound& _outbound;
  std::shared_ptr<Context> _context;
  MuxFrameReader _reader;
  std::map<uint16_t, std::shared_ptr<Session>> _sessions;
};

}  // namespace

asio::awaitable<Result<>> serveVless(std::unique_ptr<ByteStream> client, const VlessServerOptions& options,
                                     Outbound& outbound) {
  // Asked of the outermost stream before it is moved into the wrappers below, which would hide its
  // type.
  const bool outerCanSwitch = dynamic_cast<DirectSwitchableStream*>(client.get()) != nullptr;
  HandshakeDeadline deadline(co_await asio::this_coro::executor, options.handshakeTimeout, *client);
  auto handshake = co_await readHandshake(*client, options);
  if (!handshake) {
    client->close();
    // The deadline works by closing the stream, so the read error would only describe that close;
    // the real cause is reported instead.
    if (deadline.expired()) co_return fail("VLESS request did not arrive in time");
    co_return fail(handshake.error());
  }
  if (auto allowed = checkFlow(*handshake, outerCanSwitch); !allowed) {
    client->close();
    co_return fail(allowed.error().wrap("rejected VLESS request"));
  }
  // The time limit covers the request alone. If it stayed armed, it would close a working
  // connection later, or touch a stream that is already gone.
  deadline.disarm();

  const auto& request = handshake->request;
  auto header = std::make_unique<HeaderStream>(std::move(client),
                                               HeaderStream::Setup{.writePrefix = encodeResponseHeader(),
                                                                   .readLeftover = std::move(handshake->body),
                                                                   .expectResponseHeader = false});
  std::unique_ptr<ByteStream> stream;
  if (request.flow == kVisionFlow) {
    // Vision is laid over the header stream, so the response header stays outside the Vision
    // layer.
    stream = std::make_unique<VisionStream>(std::move(header), handshake->user->id, options.vision);
  } else {
    stream = std::move(header);
  }

  // TCP and UDP need a destination in the request itself; mux takes its destinations from the
  // frames.
  switch (request.command) {
    case Command::tcp: {
      auto target = co_await outbound.dialTcp(*request.destination);
      if (!target) {
        stream->close();
        co_return fail(target.error().wrap("VLESS TCP to " + request.destination->toString()));
      }
      co_return co_await relay(*stream, **target);
    }
    case Command::udp: {
      auto socket = co_await outbound.openUdp();
      if (!socket) {
        stream->close();
        co_return fail(socket.error().wrap("VLESS UDP to " + request.destination->toString()));
      }
      co_return co_await serveUdpCommand(*stream, **socket, *request.destination);
    }
    case Command::mux: {
      MuxServer mux(co_await asio::this_coro::executor, *stream, outbound);
      co_return co_await mux.run();
    }
  }
  co_return Result<>{};
}

}  // namespace velmo::proxycore::vless
