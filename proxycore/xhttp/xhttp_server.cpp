/*
 * Accepts XHTTP requests on HTTP/2 connections and joins those of one session into a byte stream
 * for the session handler. serve() starts a connection whose callback spawns handle(), which
 * checks a request and routes it by method, session id and seq. Stream-one goes straight to the
 * handler. In the other modes session() finds or creates the shared Session, so upload and
 * download may arrive in either order; uploads feed its UploadQueue, and the download hands queue
 * and answer to the handler. endSession() tears a session down when its download ends, a push
 * fails, it times out or the server closes.
 */
#include "proxycore/xhttp/xhttp_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>

#include "common/asio/spawn_logged.hpp"
#include "proxycore/xhttp/h2_stream.hpp"
#include "proxycore/xhttp/padding.hpp"
#include "proxycore/xhttp/request_target.hpp"
#include "proxycore/xhttp/split_stream.hpp"

namespace velmo::proxycore::xhttp {
namespace {

// "example.com:443" gives "example.com" and "[::1]:443" gives "::1", without the brackets. A
// bracket that is not closed leaves the text unchanged.
std::string_view withoutPort(std::string_view authority) {
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(1, close - 1);
  }
  const size_t colon = authority.rfind(':');
  return colon == std::string_view::npos ? authority : authority.substr(0, colon);
}

// Folds only A to Z, so the result does not depend on the locale. Texts of different length are
// unequal.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// A complete answer without a body. The request's handle is dropped with it, so whatever body still
// arrives is credited back at once.
void answer(H2Connection& connection, const std::shared_ptr<H2StreamState>& request, int status,
            Headers extra = {}) {
  Headers headers{{":status", std::to_string(status)}};
  headers.insert(headers.end(), extra.begin(), extra.end());
  (void)connection.submitResponse(request, headers, Body::none);
  connection.abandon(*request);
}

}  // namespace

// The queue may hold two full posts' worth of bytes before pushes wait: a post limit of 1,000,000
// gives 2,000,000. The limit is converted to size_t before doubling, so that the product is not
// computed in a narrower type.
XhttpServer::Session::Session(const boost::asio::any_io_executor& executor, const ServerSettings& settings)
    : upload(std::make_shared<UploadQueue>(executor, settings.maxBufferedPosts,
                                           size_t{settings.maxEachPostBytes} * 2)),
      reaper(executor) {}

Result<std::shared_ptr<XhttpServer>> XhttpServer::create(const boost::asio::any_io_executor& executor,
                                                         ServerSettings settings, SessionHandler onSession) {
  if (!onSession) return fail("xhttp server: no session handler");
  auto path = normalizePath(settings.path);
  if (!path) return fail(path.error().wrap("xhttp server"));
  auto modes = acceptedServerModes(settings.mode);
  if (!modes) return fail(modes.error().wrap("xhttp server"));
  return std::shared_ptr<XhttpServer>(new XhttpServer(executor, std::move(settings), std::move(*path),
                                                      std::move(*modes), std::move(onSession)));
}

XhttpServer::XhttpServer(const boost::asio::any_io_executor& executor, ServerSettings settings,
                         std::string path, std::vector<Mode> modes, SessionHandler onSession)
    : _executor(executor),
      _settings(std::move(settings)),
      _path(std::move(path)),
      _modes(std::move(modes)),
      _onSession(std::move(onSession)) {}

Result<> XhttpServer::serve(std::unique_ptr<ByteStream> transport) {
  if (_closed) return fail("xhttp server: closed");
  H2Options options;
  options.server = true;
  options.maxHeaderBytes = _settings.maxHeaderBytes;
  auto self = weak_from_this();
  // The request callback needs the connection, which exists only once start() has returned, so it
  // reads it from this holder, filled in below. The holder is weak because the connection keeps
  // the callback; a strong pointer would make the connection own itself.
  auto connectionOf = std::make_shared<std::weak_ptr<H2Connection>>();
  auto connection = H2Connection::start(_executor, std::move(transport), options,
                                        [self, connectionOf](const std::shared_ptr<H2StreamState>& request) {
                                          auto server = self.lock();
                                          auto owner = connectionOf->lock();
                                          if (!server || !owner) return;
                                          spawnLogged(server->_executor, server->handle(owner, request),
                                                      "XHTTP inbound: request");
                                        });
  if (!connection) return fail(connection.error().wrap("xhttp server"));
  *connectionOf = *connection;
  // Connections end without telling this list, so dead entries are removed whenever a new one is
  // added.
  std::erase_if(_connections, [](const auto& weak) { return weak.expired(); });
  _connections.push_back(*connection);
  return {};
}

void XhttpServer::close() {
  _closed = true;
  // endSession() erases from _sessions, so the loop runs over a copy to keep its iterators valid.
  // _closed is set first, which makes serve() and handle() turn new work away.
  auto sessions = _sessions;
  for (auto& [id, session] : sessions) endSession(id, session);
  for (auto& weak : _connections)
    if (auto connection = weak.lock()) connection->close();
  _connections.clear();
}

bool XhttpServer::accepts(Mode mode) const { return std::ranges::find(_modes, mode) != _modes.end(); }

// An empty configured host accepts everything. Otherwise ports and letter case are ignored on both
// sides, so "Example.com:8443" matches "example.com", and a request that names no host fails.
bool XhttpServer::hostMatches(const H2StreamState& request) const {
  if (_settings.host.empty()) return true;
  auto authority = request.header(":authority");
  if (!authority) authority = request.header("host");
  return authority && equalsIgnoringCase(withoutPort(*authority), withoutPort(_settings.host));
}

// Stream-one passes download as true as well, since the answer to its POST carries the data going
// to the client.
Headers XhttpServer::streamingAnswer(const H2StreamState& request, bool download) const {
  Headers headers{{":status", "200"}, {"x-accel-buffering", "no"}, {"cache-control", "no-store"}};
  if (download) {
    if (!_settings.noSseHeader) headers.push_back({"content-type", "text/event-stream"});
    headers.push_back({"access-control-allow-origin", std::string(request.header("origin").value_or("*"))});
  }
  headers.push_back({"x-padding", paddingText(_settings.paddingBytes)});
  return headers;
}

// Whichever request of a session comes first creates it and starts the reaper; later ones get the
// same object. An upload alone does not stop the reaper, only the download does.
std::shared_ptr<XhttpServer::Session> XhttpServer::session(const std::string& id) {
  if (auto found = _sessions.find(id); found != _sessions.end()) return found->second;
  auto created = std::make_shared<Session>(_executor, _settings);
  _sessions.emplace(id, created);
  // A session whose download never arrives is dropped.
  created->reaper.expires_after(_settings.sessionTimeout);
  created->reaper.async_wait(
      [self = weak_from_this(), id, weak = std::weak_ptr<Session>(created)](auto error) {
        auto server = self.lock();
        auto session = weak.lock();
        // Cancelling does not recall a handler that is already queued after expiry; it still runs
        // without an error. The downloading flag covers that case.
        if (error || !server || !session || session->downloading) return;
        server->endSession(id, session);
      });
  return created;
}

// May be called repeatedly for the same session, as the end of a download can be reported by both
// the request and the stream. The map entry is erased only if it still holds this very object, so
// a late call cannot remove a newer session that reuses the id.
void XhttpServer::endSession(const std::string& id, const std::shared_ptr<Session>& session) {
  session->reaper.cancel();
  session->upload->close();
  if (auto found = _sessions.find(id); found != _sessions.end() && found->second == session)
    _sessions.erase(found);
}

// Connection and request are taken by value because the coroutine is spawned and outlives the
// callback that started it. The checks run in a fixed order: header size, server state, host and
// path, preflight, padding, and only then the routing.
boost::asio::awaitable<void> XhttpServer::handle(std::shared_ptr<H2Connection> connection,
                                                 std::shared_ptr<H2StreamState> request) {
  auto self = shared_from_this();
  auto finish = [&](int status, Headers extra = {}) {
    answer(*connection, request, status, std::move(extra));
  };
  if (request->headersTooLarge) co_return finish(431);
  if (_closed) co_return finish(503);
  const std::string method(request->header(":method").value_or(""));
  const std::string path(request->header(":path").value_or(""));
  const auto target = matchRequestTarget(path, _path);
  if (!hostMatches(*request) || !target) co_return finish(404);
  // Answered before the padding check, so a preflight request needs no padding.
  if (method == "OPTIONS") {
    co_return finish(200,
                     {{"access-control-allow-origin", std::string(request->header("origin").value_or("*"))},
                      {"access-control-allow-methods", "*"},
                      {"access-control-allow-headers", "*"}});
  }
  if (!paddingAccepted(request->header("referer"), path, _settings.paddingBytes)) co_return finish(400);

  const std::string sessionId(target->sessionId);
  // The shape of the target selects the mode. With the base path "/x/", a POST to "/x/" is
  // stream-one, one to "/x/abc" is stream-up and one to "/x/abc/3" is packet-up.
  if (method == "POST" && sessionId.empty()) {
    if (!accepts(Mode::streamOne)) co_return finish(400);
    ++_uploadsAccepted[static_cast<size_t>(Mode::streamOne)];
    if (!connection->submitResponse(request, streamingAnswer(*request, true), Body::streaming)) co_return;
    _onSession(std::make_unique<H2Stream>(connection, request));
    co_return;
  }
  if (sessionId.empty()) co_return finish(400);
  if (method == "GET" && target->seq.empty()) {
    // The download request does not say how the upload will come, so either session mode being
    // enabled is enough.
    if (!accepts(Mode::streamUp) && !accepts(Mode::packetUp)) co_return finish(400);
    co_return handleDownload(connection, request, sessionId);
  }
  if (method == "POST" && target->seq.empty()) {
    if (!accepts(Mode::streamUp)) co_return finish(400);
    ++_uploadsAccepted[static_cast<size_t>(Mode::streamUp)];
    co_return handleStreamUpload(connection, request, sessionId);
  }
  if (method == "POST") {
    if (!accepts(Mode::packetUp)) co_return finish(400);
    ++_uploadsAccepted[static_cast<size_t>(Mode::packetUp)];
    // Its failures have been answered already, or the connection is gone.
    (void)co_await handlePacket(connection, request, sessionId, target->seq);
    co_return;
  }
  // Reached by other methods, and by a GET that carries a seq.
  co_return finish(400);
}

void XhttpServer::handleDownload(const std::shared_ptr<H2Connection>& connection,
                                 const std::shared_ptr<H2StreamState>& request,
                                 const std::string& sessionId) {
  auto found = session(sessionId);
  if (found->downloading) {
    answer(*connection, request, 409);
    return;
  }
  // Set before the answer is submitted, so a second download for the same id gets the 409 above.
  // Cancelling the reaper hands the session's lifetime over to the download.
  found->downloading = true;
  found->reaper.cancel();
  if (!connection->submitResponse(request, streamingAnswer(*request, true), Body::streaming)) {
    endSession(sessionId, found);
    return;
  }
  // The session ends with its download.
  auto end = [self = weak_from_this(), sessionId, weak = std::weak_ptr<Session>(found)] {
    auto server = self.lock();
    auto session = weak.lock();
    if (server && session) server->endSession(sessionId, session);
  };
  // The same callback goes to the request and to the SplitStream, so the session ends whichever
  // side finishes first. It holds weak pointers, so neither of them keeps the server or the
  // session alive.
  request->onClosed = end;
  _onSession(
      std::make_unique<SplitStream>(found->upload, std::make_shared<H2Stream>(connection, request), end));
}

void XhttpServer::handleStreamUpload(const std::shared_ptr<H2Connection>& connection,
                                     const std::shared_ptr<H2StreamState>& request,
                                     const std::string& sessionId) {
  auto found = session(sessionId);
  // Checked before the 200 is submitted, because a request can be given only one final answer.
  if (found->upload->attached()) {
    answer(*connection, request, 409);
    return;
  }
  if (!connection->submitResponse(request, streamingAnswer(*request, false), Body::streaming)) return;
  auto body = std::make_shared<H2Stream>(connection, request);
  (void)found->upload->attach(body);
  // Padding is written only for requests that sent a referer; otherwise nothing more is written on
  // this answer here.
  if (request->header("referer")) spawnLogged(_executor, keepAlivePadding(body), "XHTTP inbound: padding");
}

boost::asio::awaitable<void> XhttpServer::keepAlivePadding(std::shared_ptr<H2Stream> answer) {
  // Shared with the close callback, which may outlive this coroutine. Cancelling the timer there
  // ends the wait at once instead of after the rest of the interval.
  auto timer = std::make_shared<boost::asio::steady_timer>(_executor);
  const H2StreamState* state = &answer->state();
  answer->onClosed([timer] { timer->cancel(); });
  for (;;) {
    // The interval is drawn anew for each round, so the writes are not evenly spaced.
    timer->expires_after(std::chrono::seconds(randomIn(_settings.streamUpServerSecs)));
    auto [error] = co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    // The closed flag is tested as well, since the stream can close after the timer has expired
    // but before this coroutine resumes; cancel() then reports no error.
    if (error || state->closed) co_return;
    // Kept in a local because write() gets only a view of it and may suspend while using it.
    const std::string padding = paddingText(_settings.paddingBytes);
    if (!co_await answer->write({reinterpret_cast<const uint8_t*>(padding.data()), padding.size()}))
      co_return;
  }
}

// Reads one post completely, then pushes it under its seq. seqText is a view, so its text must
// outlive the coroutine; handle() ensures this by awaiting the call.
boost::asio::awaitable<Result<>> XhttpServer::handlePacket(const std::shared_ptr<H2Connection>& connection,
                                                           const std::shared_ptr<H2StreamState>& request,
                                                           std::string sessionId, std::string_view seqText) {
  auto self = shared_from_this();
  H2Stream body(connection, request);
  // The body handle lives to the end, so these answers keep it and only submit.
  auto respond = [&](int status, Headers extra = {}) -> Result<> {
    Headers headers{{":status", std::to_string(status)}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return connection->submitResponse(request, headers, Body::none);
  };
  const auto seq = parseSeq(seqText);
  if (!seq) co_return respond(500);
  const size_t limit = _settings.maxEachPostBytes;
  // A declared length that is too large or not a number is refused before any of the body is read.
  if (auto declared = request->header("content-length"); declared) {
    const auto length = parseSeq(*declared);
    if (!length || *length > limit) co_return respond(413);
  }
  std::vector<uint8_t> packet;
  std::array<uint8_t, 16384> chunk{};
  for (;;) {
    auto n = co_await body.readSome(chunk);
    if (!n) co_return fail(n.error());
    if (*n == 0) break;
    // Checked while reading too, since the length may be missing. It is tested before the append,
    // so packet stays within the limit: with a limit of 1,000 and 900 bytes held, a chunk of 200
    // is refused.
    if (packet.size() + *n > limit) co_return respond(413);
    packet.insert(packet.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(*n));
  }
  // Noted now because the push below moves the packet away.
  const bool empty = packet.empty();
  // Looked up only after the body has arrived complete, so a refused or broken post does not
  // create a session.
  auto target = session(sessionId);
  // The push can wait until the reader frees space, which delays the 200 and so slows a client
  // that waits for its answers. If it fails, even for a duplicate seq, the whole session ends.
  if (auto pushed = co_await target->upload->push(*seq, std::move(packet)); !pushed) {
    endSession(sessionId, target);
    co_return respond(500);
  }
  co_return respond(200, empty ? Headers{{"cache-control", "no-store"}} : Headers{});
}

}  // namespace velmo::proxycore::xhttp
