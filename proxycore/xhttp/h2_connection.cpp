/*
 * Joins an nghttp2 session, which does no I/O of its own here, to an asynchronous byte stream, for
 * the client or the server side of HTTP/2. A receive loop feeds bytes into the session, whose
 * callbacks fill the stream states and wake their readers; a send loop writes out what the session
 * has queued; a timer loop handles keep-alive and idling. Code that queues something must wake the
 * sender afterwards. Fatal errors meet in failConnection, which wakes all waiters. Session and
 * streams are shared without locks, so everything must run on one executor, one step at a time.
 */
#include "proxycore/xhttp/h2_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>

#include "common/asio/spawn_logged.hpp"

namespace velmo::proxycore::xhttp {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
// The limit is tested before a chunk is added, so a batch can exceed it by one chunk: 60 KiB plus
// a 16 KiB frame goes out as 76 KiB.
constexpr size_t kWriteBatch = 64 * 1024;
// HPACK's accounting of a header field: name, value and 32 bytes of overhead.
constexpr size_t kHeaderFieldOverhead = 32;

Error nghttp2Error(std::string_view operation, ssize_t code) {
  return Error(std::string(operation) + ": " + nghttp2_strerror(static_cast<int>(code)));
}

// The session holds a bare pointer; the entry in _streams is what keeps the state alive. Null
// means the stream has no state here.
H2StreamState* stateOf(nghttp2_session* session, int32_t id) {
  return static_cast<H2StreamState*>(nghttp2_session_get_stream_user_data(session, id));
}

// The entries point into the given headers, which must outlive the submit call. With
// NGHTTP2_NV_FLAG_NONE nghttp2 makes its own copies and does not write through the pointers, so
// the const_cast does no harm.
std::vector<nghttp2_nv> toNv(const Headers& headers) {
  std::vector<nghttp2_nv> nv;
  nv.reserve(headers.size());
  for (const Header& h : headers) {
    nv.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(h.name.data())),
                  reinterpret_cast<uint8_t*>(const_cast<char*>(h.value.data())), h.name.size(),
                  h.value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  return nv;
}

}  // namespace

// Returns the first exact match, case included. The view points into this state and is lost when
// the headers change.
std::optional<std::string_view> H2StreamState::header(std::string_view name) const {
  for (const Header& h : headers)
    if (h.name == name) return h.value;
  return std::nullopt;
}

// Gives 0 for a missing or malformed status, so callers can compare ranges without a separate
// test. "204" builds up as 2, 20, 204.
int H2StreamState::status() const {
  const auto text = header(":status");
  if (!text || text->size() != 3) return 0;
  int value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Both clocks start at construction, so a connection that never opens a stream still runs into its
// idle timeout.
H2Connection::H2Connection(const boost::asio::any_io_executor& executor,
                           std::unique_ptr<ByteStream> transport, H2Options options, RequestHandler onRequest)
    : _executor(executor),
      _transport(std::move(transport)),
      _options(options),
      _onRequest(std::move(onRequest)),
      _sendWake(executor),
      _timer(executor),
      _lastReceive(std::chrono::steady_clock::now()),
      _idleSince(_lastReceive) {}

H2Connection::~H2Connection() {
  if (_session) nghttp2_session_del(_session);
}

// Initialises before any loop is queued, so a failed init leaves nothing running. The loops hold
// shared ownership, and the connection lives at least until they have ended.
Result<std::shared_ptr<H2Connection>> H2Connection::start(const boost::asio::any_io_executor& executor,
                                                          std::unique_ptr<ByteStream> transport,
                                                          H2Options options, RequestHandler onRequest) {
  std::shared_ptr<H2Connection> connection(
      new H2Connection(executor, std::move(transport), options, std::move(onRequest)));
  if (auto initialised = connection->init(); !initialised) return fail(initialised.error());
  // Posted, not spawned here: co_spawn runs a coroutine at once when called on its executor, and bytes
  // already buffered by the transport would reach the request handler before the caller has the connection.
  boost::asio::post(executor, [c = connection] {
    spawnLogged(
        c->_executor, [c] { return c->receiveLoop(); }, "HTTP/2 receive loop");
    spawnLogged(
        c->_executor, [c] { return c->sendLoop(); }, "HTTP/2 send loop");
    if (c->_options.keepAlivePeriod.count() > 0 || c->_options.idleTimeout.count() > 0)
      spawnLogged(
          c->_executor, [c] { return c->timerLoop(); }, "HTTP/2 timers");
  });
  return connection;
}

// Creates the session, then queues the settings and the larger connection window. Nothing is sent
// here; the send loop picks it up later.
Result<> H2Connection::init() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (int rv = nghttp2_session_callbacks_new(&callbacks); rv != 0)
    return fail(nghttp2Error("http/2 callbacks", rv));
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, onBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrameReceived);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, onDataChunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, onStreamClose);
  nghttp2_option* option = nullptr;
  if (int rv = nghttp2_option_new(&option); rv != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return fail(nghttp2Error("http/2 options", rv));
  }
  // Window credit is returned by hand through nghttp2_session_consume, as data is read or
  // discarded. A slow reader thus holds the peer back instead of letting the buffer grow.
  nghttp2_option_set_no_auto_window_update(option, 1);
  // The this pointer comes back as `self` in the callbacks. The callback table and the options are
  // needed just for this call, so both are freed before its result is tested.
  const int created = _options.server ? nghttp2_session_server_new2(&_session, callbacks, this, option)
                                      : nghttp2_session_client_new2(&_session, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (created != 0) return fail(nghttp2Error("http/2 session", created));

  // Our own limit on received headers stays maxHeaderBytes, whatever the client's list size says.
  const auto clientSettings = chromeClientSettings(_options.streamWindow);
  const nghttp2_settings_entry serverSettings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, _options.maxConcurrentStreams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, _options.streamWindow},
  };
  const int submitted = _options.server
                            ? nghttp2_submit_settings(_session, NGHTTP2_FLAG_NONE, serverSettings, 2)
                            : nghttp2_submit_settings(_session, NGHTTP2_FLAG_NONE, clientSettings.data(),
                                                      clientSettings.size());
  if (submitted != 0) return fail(nghttp2Error("http/2 settings", submitted));
  // Stream 0 stands for the connection itself. SETTINGS can change just the streams' initial
  // window, so the connection's window needs this separate call.
  if (int rv = nghttp2_session_set_local_window_size(_session, NGHTTP2_FLAG_NONE, 0,
                                                     static_cast<int32_t>(_options.connectionWindow));
      rv != 0)
    return fail(nghttp2Error("http/2 connection window", rv));
  return {};
}

// The fixed body moves into the stream because nghttp2 asks for the bytes later, after the
// caller's vector may be gone. A streamed body starts empty, so its first read is deferred until
// writeBody or endBody.
nghttp2_data_provider H2Connection::prepareBody(H2StreamState& stream, Body body,
                                                std::vector<uint8_t> fixedBody) {
  stream.fixedBody = std::move(fixedBody);
  if (body == Body::fixed) {
    stream.outbound = stream.fixedBody;
    stream.outboundEnded = true;
  }
  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  provider.read_callback = readOutbound;
  return provider;
}

Result<std::shared_ptr<H2StreamState>> H2Connection::submitRequest(const Headers& headers, Body body,
                                                                   std::vector<uint8_t> fixedBody) {
  if (_failure) return fail(_failure->wrap("http/2 request"));
  if (_closing) return fail("http/2 request: connection is closing");
  auto stream = std::make_shared<H2StreamState>(_executor);
  nghttp2_data_provider provider = prepareBody(*stream, body, std::move(fixedBody));
  const auto nv = toNv(headers);
  // This only queues the request. Callbacks run while the session sends or receives, so the entry
  // in _streams below is in place before one can refer to this stream. Without a body no provider
  // is passed, and the HEADERS frame ends the stream.
  const int32_t id = nghttp2_submit_request(_session, nullptr, nv.data(), nv.size(),
                                            body == Body::none ? nullptr : &provider, stream.get());
  if (id < 0) return fail(nghttp2Error("http/2 request", id));
  stream->id = id;
  stream->submitted = true;
  if (body == Body::none) stream->outboundEnded = true;
  _streams[id] = stream;
  wakeSender();
  return stream;
}

Result<> H2Connection::submitResponse(const std::shared_ptr<H2StreamState>& stream, const Headers& headers,
                                      Body body, std::vector<uint8_t> fixedBody) {
  // The peer may have reset the stream while the answer was being prepared, so it is tested before
  // the session is used.
  if (auto usable = streamUsable(*stream); !usable) return fail(usable.error().wrap("http/2 response"));
  nghttp2_data_provider provider = prepareBody(*stream, body, std::move(fixedBody));
  const auto nv = toNv(headers);
  const int rv = nghttp2_submit_response(_session, stream->id, nv.data(), nv.size(),
                                         body == Body::none ? nullptr : &provider);
  if (rv != 0) return fail(nghttp2Error("http/2 response", rv));
  stream->submitted = true;
  if (body == Body::none) stream->outboundEnded = true;
  wakeSender();
  return {};
}

// The connection's failure comes first, because failConnection does not mark the streams
// themselves as closed.
Result<> H2Connection::streamUsable(const H2StreamState& stream) const {
  if (_failure) return fail(*_failure);
  if (stream.closed)
    return fail("http/2 stream " + std::to_string(stream.id) + " closed (code " +
                    std::to_string(stream.closeCode) + ")",
                ErrorKind::networkOperation);
  return {};
}

boost::asio::awaitable<Result<>> H2Connection::awaitHeaders(H2StreamState& stream) {
  auto self = shared_from_this();
  // Headers that arrived before a close still count as success. The condition is tested after each
  // wake-up, since `readable` also signals data, the end and failures.
  while (!stream.headersComplete) {
    if (auto usable = streamUsable(stream); !usable) co_return fail(usable.error().wrap("http/2 headers"));
    co_await stream.readable.wait();
  }
  co_return Result<>{};
}

// Hands out buffered bytes first, then the end, then errors, so data received before a failure is
// not lost. Holding `self` keeps the connection alive while this is suspended.
boost::asio::awaitable<Result<size_t>> H2Connection::readBody(H2StreamState& stream, std::span<uint8_t> out) {
  auto self = shared_from_this();
  for (;;) {
    const size_t available = stream.inbound.size() - stream.inboundOffset;
    if (available > 0 && !out.empty()) {
      const size_t n = std::min(available, out.size());
      std::memcpy(out.data(), stream.inbound.data() + stream.inboundOffset, n);
      // Moving an offset avoids shifting the rest on each read: 10 bytes read into a 4-byte buffer
      // take offsets 4 and 8, and the last 2 bytes reset the vector.
      stream.inboundOffset += n;
      if (stream.inboundOffset == stream.inbound.size()) {
        stream.inbound.clear();
        stream.inboundOffset = 0;
      }
      if (!_failure) {
        (void)nghttp2_session_consume(_session, stream.id, n);
        // Consuming can queue a WINDOW_UPDATE, which the peer may be waiting for; without the
        // wake-up it could stay unsent and stall the transfer.
        wakeSender();
      }
      co_return n;
    }
    // Tested before the stream's usability, because a stream that finished normally is also closed
    // and must read as an end, not as an error.
    if (stream.inboundEnded) co_return size_t{0};
    if (auto usable = streamUsable(stream); !usable) co_return fail(usable.error().wrap("read http/2 body"));
    co_await stream.readable.wait();
  }
}

boost::asio::awaitable<Result<>> H2Connection::writeBody(H2StreamState& stream,
                                                         std::span<const uint8_t> data) {
  auto self = shared_from_this();
  if (auto usable = streamUsable(stream); !usable) co_return fail(usable.error().wrap("write http/2 body"));
  if (stream.outboundEnded)
    co_return fail("write http/2 body: stream " + std::to_string(stream.id) + " ended");
  if (data.empty()) co_return Result<>{};
  // Nothing is copied: this view refers to the caller's buffer, which must stay valid until the
  // call completes. A second write in the meantime would replace the view, so writes must not
  // overlap.
  stream.outbound = data;
  resume(stream);
  // Flow control may let readOutbound take the data in several pieces; it signals `writable` when
  // the last one is gone.
  while (!stream.outbound.empty()) {
    if (auto usable = streamUsable(stream); !usable) {
      // The caller may free its buffer after the return, so the view must be dropped first.
      stream.outbound = {};
      co_return fail(usable.error().wrap("write http/2 body"));
    }
    co_await stream.writable.wait();
  }
  co_return Result<>{};
}

void H2Connection::endBody(H2StreamState& stream) {
  if (stream.outboundEnded || stream.closed || _failure) return;
  // With no bytes left, the resumed readOutbound sees this flag and marks the end of the stream.
  // Data still waiting goes out before that.
  stream.outboundEnded = true;
  resume(stream);
}

void H2Connection::resume(H2StreamState& stream) {
  // Only a stream that nghttp2 has set aside can be resumed; otherwise it will ask for the data by
  // itself.
  if (stream.deferred && !stream.closed && !_failure) {
    stream.deferred = false;
    (void)nghttp2_session_resume_data(_session, stream.id);
  }
  wakeSender();
}

void H2Connection::resetStream(H2StreamState& stream, uint32_t code) {
  // Pending data is dropped even when no reset can be sent, so the view does not outlast the
  // caller's buffer.
  stream.outbound = {};
  if (stream.closed || _failure || stream.id < 0) return;
  (void)nghttp2_submit_rst_stream(_session, NGHTTP2_FLAG_NONE, stream.id, code);
  wakeSender();
}

// For a reader that has gone away. Buffered bytes are discarded here, and later ones are discarded
// in onDataChunk because of the flag.
void H2Connection::abandon(H2StreamState& stream) {
  stream.abandoned = true;
  const size_t unread = stream.inbound.size() - stream.inboundOffset;
  stream.inbound.clear();
  stream.inboundOffset = 0;
  if (_failure) return;
  // Unread bytes still occupy the connection window that all streams share. Without returning
  // them, every abandoned download would leave less room for the others.
  if (unread > 0) (void)nghttp2_session_consume(_session, stream.id, unread);
  // A server that has ended its response lets the request finish: a reset could overtake the last DATA.
  if (!stream.closed && (!_options.server || !stream.outboundEnded || !stream.submitted))
    resetStream(stream, NGHTTP2_CANCEL);
  wakeSender();
}

// Queues a GOAWAY rather than cutting the transport. Once it is written and the session wants
// nothing more, sendLoop ends the connection through failConnection.
void H2Connection::close() {
  if (_failure || _terminated) return;
  _closing = true;
  _terminated = true;
  (void)nghttp2_session_terminate_session(_session, NGHTTP2_NO_ERROR);
  wakeSender();
}

// With streams open it just bars new requests; streamClosed calls close() when the last one ends.
void H2Connection::closeWhenIdle() {
  if (_streams.empty()) return close();
  _closing = true;
}

void H2Connection::failConnection(Error error) {
  // The first error wins. Closing the transport makes the other loops fail too, and their errors
  // must not replace the cause.
  if (_failure) return;
  // Set before anything is woken, since the loops and waiting calls test it to learn that they
  // must stop.
  _failure = std::move(error);
  _transport->close();
  _timer.cancel();
  _sendWake.notify();
  // Moved out first, so that a callback that reaches back into the connection cannot change the
  // map being walked. The local map also keeps the states alive until all have been told.
  auto streams = std::move(_streams);
  _streams.clear();
  for (auto& [id, stream] : streams) {
    stream->readable.notify();
    stream->writable.notify();
    // Emptied before the call, so it runs at most once even if it leads back here.
    if (stream->onClosed) std::exchange(stream->onClosed, nullptr)();
  }
}

boost::asio::awaitable<void> H2Connection::receiveLoop() {
  auto self = shared_from_this();
  std::vector<uint8_t> buffer(kReadChunk);
  while (!_failure) {
    auto n = co_await _transport->readSome(buffer);
    // Another loop may have failed the connection during the read; the session must not be fed
    // after that.
    if (_failure) break;
    if (!n) {
      failConnection(n.error().wrap("read http/2 connection"));
      break;
    }
    if (*n == 0) {
      failConnection(Error("http/2 connection closed by the peer", ErrorKind::networkOperation));
      break;
    }
    _lastReceive = std::chrono::steady_clock::now();
    // Runs the callbacks before it returns, so the buffer can be reused at once. None of them
    // pauses the session, so a result that is not negative means all bytes were taken.
    const ssize_t rv = nghttp2_session_mem_recv(_session, buffer.data(), *n);
    if (rv < 0) {
      failConnection(nghttp2Error("http/2 protocol error", rv));
      break;
    }
    // Received frames can call for replies, such as SETTINGS or PING acknowledgements, which wait
    // in the session until the sender runs.
    wakeSender();
  }
}

boost::asio::awaitable<void> H2Connection::sendLoop() {
  auto self = shared_from_this();
  std::vector<uint8_t> batch;
  while (!_failure) {
    batch.clear();
    while (batch.size() < kWriteBatch) {
      const uint8_t* chunk = nullptr;
      const ssize_t n = nghttp2_session_mem_send(_session, &chunk);
      if (n < 0) {
        failConnection(nghttp2Error("http/2 send", n));
        co_return;
      }
      if (n == 0) break;
      // The chunk belongs to nghttp2 and is valid only until the next call, so it is copied.
      // Joining small frames also saves transport writes.
      batch.insert(batch.end(), chunk, chunk + n);
    }
    if (batch.empty()) {
      // With nothing to send, the session is over if it wants neither to read nor to write, as
      // after close(). Otherwise there is just no work yet.
      if (!nghttp2_session_want_read(_session) && !nghttp2_session_want_write(_session)) {
        failConnection(Error("http/2 connection ended", ErrorKind::networkOperation));
        co_return;
      }
      co_await _sendWake.wait();
      continue;
    }
    if (auto written = co_await _transport->write(batch); !written) {
      failConnection(written.error().wrap("write http/2 connection"));
      co_return;
    }
  }
}

// Works out its deadlines afresh on each pass. A wake-up by cancel() therefore needs no special
// case: it just leads to another look at the current state.
boost::asio::awaitable<void> H2Connection::timerLoop() {
  auto self = shared_from_this();
  using Clock = std::chrono::steady_clock;
  while (!_failure) {
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    if (_options.keepAlivePeriod.count() > 0) {
      // Bytes of any kind received after the PING count as an answer, not just its
      // acknowledgement.
      if (_pingSent && _lastReceive < *_pingSent) {
        // Nothing at all came back since the PING: the path is dead, though TCP may not notice for long.
        if (now - *_pingSent >= _options.pingTimeout) {
          failConnection(Error("http/2 keep-alive PING unanswered", ErrorKind::networkOperation));
          co_return;
        }
        next = *_pingSent + _options.pingTimeout;
      } else if (now - _lastReceive >= _options.keepAlivePeriod) {
        (void)nghttp2_submit_ping(_session, NGHTTP2_FLAG_NONE, nullptr);
        _pingSent = now;
        wakeSender();
        next = now + _options.pingTimeout;
      } else {
        _pingSent.reset();
        // Arriving data does not move the timer. With a 30 s period and bytes at second 20, the
        // loop still wakes at 30, finds 10 s of silence and sleeps until 50.
        next = _lastReceive + _options.keepAlivePeriod;
      }
    }
    // Idle time counts only while no stream is open, from the moment the last one closed.
    if (_options.idleTimeout.count() > 0 && _streams.empty()) {
      if (now - _idleSince >= _options.idleTimeout) {
        close();
        co_return;
      }
      next = std::min(next, _idleSince + _options.idleTimeout);
    }
    // Without a deadline this sleeps until cancelled. That is why streamClosed cancels the timer:
    // the idle period has just begun and must be scheduled.
    _timer.expires_at(next);
    (void)co_await _timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

void H2Connection::streamClosed(int32_t id, uint32_t code) {
  auto found = _streams.find(id);
  // failConnection has already emptied the map when it ran first, and has told the stream itself.
  if (found == _streams.end()) return;
  // This copy keeps the state alive after the erase, for the rest of the function.
  auto stream = found->second;
  _streams.erase(found);
  stream->closed = true;
  stream->closeCode = code;
  stream->outbound = {};
  stream->readable.notify();
  stream->writable.notify();
  if (_streams.empty()) {
    _idleSince = std::chrono::steady_clock::now();
    _timer.cancel();
    if (_closing) close();  // the moment closeWhenIdle waited for
  }
  // Runs last, when the stream and the connection are in their final state, because it may call
  // back into either.
  if (stream->onClosed) std::exchange(stream->onClosed, nullptr)();
}

int H2Connection::onBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* self) {
  auto* connection = static_cast<H2Connection*>(self);
  // Only a new request on the server needs a state here: a client's stream got its own in
  // submitRequest, and trailers belong to an existing stream.
  if (!connection->_options.server || frame->hd.type != NGHTTP2_HEADERS ||
      frame->headers.cat != NGHTTP2_HCAT_REQUEST)
    return 0;
  auto stream = std::make_shared<H2StreamState>(connection->_executor);
  stream->id = frame->hd.stream_id;
  connection->_streams[stream->id] = stream;
  nghttp2_session_set_stream_user_data(session, stream->id, stream.get());
  return 0;
}

int H2Connection::onHeader(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name,
                           size_t nameLength, const uint8_t* value, size_t valueLength, uint8_t, void* self) {
  auto* connection = static_cast<H2Connection*>(self);
  H2StreamState* stream = stateOf(session, frame->hd.stream_id);
  if (!stream || stream->headersComplete || frame->hd.type != NGHTTP2_HEADERS) return 0;  // trailers: ignored
  // ":path" with "/xh" counts as 5 + 3 + 32 = 40 bytes. The sum does not shrink, so once the limit
  // is passed all later fields are dropped too.
  stream->headerBytes += nameLength + valueLength + kHeaderFieldOverhead;
  if (stream->headerBytes > connection->_options.maxHeaderBytes) {
    // The flag leaves the refusal to the stream's user; an error returned from here would fail the
    // whole connection.
    stream->headersTooLarge = true;
    return 0;
  }
  stream->headers.push_back({std::string(reinterpret_cast<const char*>(name), nameLength),
                             std::string(reinterpret_cast<const char*>(value), valueLength)});
  return 0;
}

int H2Connection::onFrameReceived(nghttp2_session* session, const nghttp2_frame* frame, void* self) {
  auto* connection = static_cast<H2Connection*>(self);
  // After the peer's GOAWAY, new streams would be refused: the pool must pick another connection.
  if (frame->hd.type == NGHTTP2_GOAWAY) connection->_closing = true;
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  H2StreamState* stream = stateOf(session, frame->hd.stream_id);
  if (!stream) return 0;
  if (frame->hd.type == NGHTTP2_HEADERS && !stream->headersComplete &&
      (frame->headers.cat == NGHTTP2_HCAT_REQUEST || frame->headers.cat == NGHTTP2_HCAT_RESPONSE)) {
    // An interim (1xx) response is not the answer; its fields are dropped.
    if (frame->headers.cat == NGHTTP2_HCAT_RESPONSE && stream->status() >= 100 && stream->status() < 200) {
      // headersComplete stays false, so the fields of the final response are still collected.
      // Their size adds to that of the interim ones.
      stream->headers.clear();
    } else {
      stream->headersComplete = true;
      stream->readable.notify();
      if (frame->headers.cat == NGHTTP2_HCAT_REQUEST && connection->_onRequest) {
        auto found = connection->_streams.find(stream->id);
        // Passes on the shared pointer from the map so that the handler can keep the stream. It is
        // called from within nghttp2_session_mem_recv, so longer work has to be started as a
        // coroutine.
        if (found != connection->_streams.end()) connection->_onRequest(found->second);
      }
    }
  }
  // Applies to HEADERS too: a request without a body, or trailers, can end the stream.
  if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
    stream->inboundEnded = true;
    stream->readable.notify();
  }
  return 0;
}

int H2Connection::onDataChunk(nghttp2_session* session, uint8_t, int32_t streamId, const uint8_t* data,
                              size_t length, void*) {
  H2StreamState* stream = stateOf(session, streamId);
  // Nobody will read these bytes, so their credit goes back at once; otherwise they would block
  // the connection window.
  if (!stream || stream->abandoned) {
    (void)nghttp2_session_consume(session, streamId, length);
    return 0;
  }
  // A reader that never quite catches up never empties `inbound`: drop what it has read before growing,
  // or the vector would grow with the whole transfer rather than stay within the stream's window.
  auto& inbound = stream->inbound;
  // With capacity 65536, size 65000 and offset 60000, a chunk of 1000 would not fit. Erasing the
  // read part leaves 5000 bytes, and the chunk fits without a new allocation.
  if (stream->inboundOffset > 0 && inbound.size() + length > inbound.capacity()) {
    inbound.erase(inbound.begin(), inbound.begin() + static_cast<ptrdiff_t>(stream->inboundOffset));
    stream->inboundOffset = 0;
  }
  inbound.insert(inbound.end(), data, data + length);
  stream->readable.notify();
  return 0;
}

int H2Connection::onStreamClose(nghttp2_session*, int32_t streamId, uint32_t errorCode, void* self) {
  static_cast<H2Connection*>(self)->streamClosed(streamId, errorCode);
  return 0;
}

// Called by nghttp2 when it can send DATA, with `length` as the most it will take. It answers with
// bytes, with the end, or with a deferral.
ssize_t H2Connection::readOutbound(nghttp2_session*, int32_t, uint8_t* buffer, size_t length,
                                   uint32_t* dataFlags, nghttp2_data_source* source, void*) {
  auto* stream = static_cast<H2StreamState*>(source->ptr);
  const size_t n = std::min(length, stream->outbound.size());
  if (n > 0) {
    std::memcpy(buffer, stream->outbound.data(), n);
    stream->outbound = stream->outbound.subspan(n);
    if (stream->outbound.empty()) stream->writable.notify();
  }
  // The end can travel with the last bytes: a fixed body of 20000 read in steps of 16384 gives
  // 16384, then 3616 with the end flag.
  if (stream->outbound.empty() && stream->outboundEnded) {
    *dataFlags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
  if (n > 0) return static_cast<ssize_t>(n);
  // No data and no end yet: nghttp2 sets the stream aside until resume(), which needs this flag to
  // know that it must act.
  stream->deferred = true;
  return NGHTTP2_ERR_DEFERRED;
}

}  // namespace velmo::proxycore::xhttp
