/*
 * Opens proxied byte streams as HTTP/2 requests on pooled connections. create() checks the
 * settings and fixes mode and path; open() takes a connection from pickConnection() and passes it
 * to the opener for that mode. Stream-one carries both directions on one POST. The other modes
 * pair a GET for the download with POSTs under the same random session id and join the two in a
 * SplitStream. Concurrent open() calls share the pool and the dial counter, which pickConnection()
 * must keep consistent across its awaits.
 */
#include "proxycore/xhttp/xhttp_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>

#include "common/asio/spawn_logged.hpp"
#include "proxycore/xhttp/browser_identity.hpp"
#include "proxycore/xhttp/h2_stream.hpp"
#include "proxycore/xhttp/packet_uploader.hpp"
#include "proxycore/xhttp/padding.hpp"
#include "proxycore/xhttp/split_stream.hpp"

namespace velmo::proxycore::xhttp {
namespace {

// What a browser's fetch() sends; the server does not require any of these.
const Headers& browserHeaders() {
  static const Headers headers{
      {"user-agent", std::string(kChromeUserAgent)},
      {"sec-ch-ua", std::string(kChromeSecChUa)},
      {"sec-ch-ua-mobile", "?0"},
      {"sec-ch-ua-platform", std::string(kChromePlatform)},
      {"dnt", "1"},
      {"accept-language", "en-US,en;q=0.9"},
      {"sec-fetch-mode", "cors"},
      {"sec-fetch-dest", "empty"},
      {"sec-fetch-site", "same-origin"},
      {"priority", "u=1, i"},
      {"cache-control", "no-cache"},
      {"pragma", "no-cache"},
      {"accept", "*/*"},
  };
  return headers;
}

// Reads and discards the stream-up POST's answer: the server sends keep-alive padding on it.
boost::asio::awaitable<void> drainUploadAnswer(std::shared_ptr<H2Stream> upload) {
  if (auto ok = co_await upload->awaitOk(); !ok) {
    upload->close();
    co_return;
  }
  // The buffer is overwritten by each read and its contents are not looked at; the loop ends on an
  // error or on the zero that marks the end.
  std::array<uint8_t, 4096> sink{};
  for (;;) {
    auto n = co_await upload->readSome(sink);
    if (!n || *n == 0) co_return;
  }
}

}  // namespace

Result<std::shared_ptr<XhttpClient>> XhttpClient::create(const boost::asio::any_io_executor& executor,
                                                         ClientSettings settings, Dialer dial) {
  auto mode = resolveClientMode(settings.mode, settings.security, settings.hasDownloadSettings);
  if (!mode) return fail(mode.error().wrap("xhttp client"));
  auto path = normalizePath(settings.path);
  if (!path) return fail(path.error().wrap("xhttp client"));
  // The authority fills both :authority and the referer, so a request cannot be built without it.
  if (settings.authority.empty()) return fail("xhttp client: no host for :authority");
  if (!dial) return fail("xhttp client: no dialer");
  return std::shared_ptr<XhttpClient>(
      new XhttpClient(executor, std::move(settings), *mode, std::move(*path), std::move(dial)));
}

// The timer's expiry is the largest time point, so waits on it end through cancel() and not
// because time passes.
XhttpClient::XhttpClient(const boost::asio::any_io_executor& executor, ClientSettings settings, Mode mode,
                         std::string path, Dialer dial)
    : _executor(executor),
      _settings(std::move(settings)),
      _mode(mode),
      _path(std::move(path)),
      _dial(std::move(dial)),
      _dialFinished(executor, boost::asio::steady_timer::time_point::max()) {}

void XhttpClient::close() {
  for (Pooled& pooled : _pool) pooled.connection->close();
  _pool.clear();
}

// Returns a connection with one session already charged to it. It first drops entries that are
// unusable or used up, then dials if a slot is free, and otherwise picks a pooled connection at
// random. Pooled connections and running dials together stay within maxConnections, where a
// setting of 0 counts as 1.
boost::asio::awaitable<Result<std::shared_ptr<H2Connection>>> XhttpClient::pickConnection() {
  auto self = shared_from_this();
  const size_t maxConnections = std::max<uint32_t>(_settings.xmux.maxConnections, 1);
  // Every slot is being dialled: wait for one of those dials rather than fail.
  while (_pool.empty() && _dialing >= maxConnections)
    (void)co_await _dialFinished.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(_pool, [&](Pooled& pooled) {
    if (!pooled.connection->usable()) return true;
    // An entry stays only while it has sessions left and is younger than its retirement time. A
    // retired one leaves the pool at once, so it gets no new sessions, but closeWhenIdle() is used
    // so that its running streams are not cut off.
    if (pooled.sessionsLeft > 0 && now < pooled.retireAt) return false;
    pooled.connection->closeWhenIdle();
    return true;
  });
  if (_pool.size() + _dialing < maxConnections) {
    // The slot is reserved before the dial suspends. With a limit of 2, one pooled connection and
    // one dial running, another open() sees 1 + 1 and reuses the pooled one instead of dialling a
    // third.
    ++_dialing;
    auto transport = co_await _dial();
    // The slot is given back whether or not the dial worked, and before the waiters are woken, so
    // they can retry after a failure. There is no suspension from here to the push_back, so no
    // other open() can take the slot in between.
    --_dialing;
    _dialFinished.cancel();
    if (!transport) co_return fail(transport.error().wrap("xhttp dial"));
    H2Options options;
    options.keepAlivePeriod = _settings.keepAlivePeriod;
    options.idleTimeout = _settings.idleTimeout;
    auto connection = H2Connection::start(_executor, std::move(*transport), options);
    if (!connection) co_return fail(connection.error().wrap("xhttp connection"));
    ++_connectionsOpened;
    _pool.push_back({*connection, randomIn(_settings.xmux.maxRequestTimes),
                     now + std::chrono::seconds(randomIn(_settings.xmux.maxReusableSecs))});
    // The session that caused the dial counts as well: a drawn limit of 5 leaves 4 for later
    // calls.
    --_pool.back().sessionsLeft;
    co_return *connection;
  }
  // An empty pool implies a free slot, which the branch above would have used. This guards the
  // index below, whose upper bound would wrap at size 0.
  if (_pool.empty()) co_return fail("xhttp: no connection");
  Pooled& pooled = _pool[randomIn({0, static_cast<uint32_t>(_pool.size() - 1)})];
  // The erase above kept only entries with sessionsLeft above zero, so this cannot wrap.
  --pooled.sessionsLeft;
  co_return pooled.connection;
}

Headers XhttpClient::requestHeaders(std::string_view method, const std::string& path, bool streamingBody,
                                    std::optional<size_t> contentLength) const {
  const std::string scheme = _settings.security == Security::none ? "http" : "https";
  // Chrome's order of the pseudo-headers.
  Headers headers{
      {":method", std::string(method)},
      {":authority", _settings.authority},
      {":scheme", scheme},
      {":path", path},
  };
  if (contentLength) headers.push_back({"content-length", std::to_string(*contentLength)});
  // The URL before the session id and seq were added, its query replaced by the padding.
  headers.push_back({"referer", scheme + "://" + _settings.authority + _path +
                                    "?x_padding=" + paddingText(_settings.paddingBytes)});
  const auto userSet = [&](std::string_view name) {
    return std::ranges::find(_settings.headers, name, &std::pair<std::string, std::string>::first) !=
           _settings.headers.end();
  };
  const auto userAgent =
      std::ranges::find(_settings.headers, "user-agent", &std::pair<std::string, std::string>::first);
  // The user-agent value "chrome" is a keyword for the built-in identity, as is leaving the header
  // out. Another value turns the whole browser set off, and only the configured headers are sent.
  const bool chrome = userAgent == _settings.headers.end() || userAgent->second == "chrome";
  if (chrome) {
    // Configured headers replace browser ones of the same name, except user-agent, whose
    // configured value can only be the keyword here. With user-agent "chrome" and accept
    // "text/html", the built-in user-agent goes out, the built-in accept is skipped, and the loop
    // below adds "text/html" but not the keyword.
    for (const Header& header : browserHeaders())
      if (!userSet(header.name) || header.name == "user-agent") headers.push_back(header);
  }
  for (const auto& [name, value] : _settings.headers) {
    if (!(chrome && name == "user-agent")) headers.push_back({name, value});
  }
  if (streamingBody && !_settings.noGrpcHeader) headers.push_back({"content-type", "application/grpc"});
  return headers;
}

boost::asio::awaitable<Result<std::unique_ptr<ByteStream>>> XhttpClient::open() {
  auto self = shared_from_this();
  auto connection = co_await pickConnection();
  if (!connection) co_return fail(connection.error());
  switch (_mode) {
    case Mode::streamOne:
      co_return openStreamOne(*connection);
    case Mode::streamUp:
      co_return openStreamUp(*connection);
    case Mode::packetUp:
      co_return openPacketUp(*connection);
  }
  co_return fail("xhttp: unknown mode");
}

Result<std::unique_ptr<ByteStream>> XhttpClient::openStreamOne(
    const std::shared_ptr<H2Connection>& connection) {
  // The path carries no session id, which is how the server tells stream-one from the session
  // modes.
  auto state = connection->submitRequest(requestHeaders("POST", _path, true, std::nullopt), Body::streaming);
  if (!state) return fail(state.error().wrap("xhttp stream-one"));
  return std::make_unique<H2Stream>(connection, *state, true);
}

Result<std::unique_ptr<ByteStream>> XhttpClient::openStreamUp(
    const std::shared_ptr<H2Connection>& connection) {
  const std::string sessionPath = _path + randomSessionId();
  auto download =
      connection->submitRequest(requestHeaders("GET", sessionPath, false, std::nullopt), Body::none);
  if (!download) return fail(download.error().wrap("xhttp stream-up download"));
  auto upload =
      connection->submitRequest(requestHeaders("POST", sessionPath, true, std::nullopt), Body::streaming);
  if (!upload) return fail(upload.error().wrap("xhttp stream-up upload"));
  auto uploadStream = std::make_shared<H2Stream>(connection, *upload);
  // The task shares ownership of the upload stream, so it can go on reading after this function
  // has returned.
  spawnLogged(_executor, drainUploadAnswer(uploadStream), "XHTTP stream-up: upload answer");
  return std::make_unique<SplitStream>(std::make_shared<H2Stream>(connection, *download, true), uploadStream,
                                       [uploadStream] { uploadStream->close(); });
}

Result<std::unique_ptr<ByteStream>> XhttpClient::openPacketUp(
    const std::shared_ptr<H2Connection>& connection) {
  const std::string sessionPath = _path + randomSessionId();
  auto download =
      connection->submitRequest(requestHeaders("GET", sessionPath, false, std::nullopt), Body::none);
  if (!download) return fail(download.error().wrap("xhttp packet-up download"));
  // The uploader builds requests after this function has returned, so the callback owns the
  // client. With _path "/x/" and session id "abc", seq 0 is posted to "/x/abc/0".
  auto buildRequest = [self = shared_from_this(), sessionPath](uint64_t seq, size_t length) {
    return self->requestHeaders("POST", sessionPath + "/" + std::to_string(seq), false, length);
  };
  // The post size is drawn once here, so it stays the same for the whole session.
  auto uploader = std::make_shared<PacketUploader>(connection, std::move(buildRequest),
                                                   randomIn(_settings.maxEachPostBytes),
                                                   _settings.minPostsIntervalMs, _settings.maxPostsInFlight);
  uploader->start();
  return std::make_unique<SplitStream>(std::make_shared<H2Stream>(connection, *download, true), uploader,
                                       [uploader] { uploader->detach(); });
}

}  // namespace velmo::proxycore::xhttp
