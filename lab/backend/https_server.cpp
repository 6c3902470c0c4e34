/*
 * Serves the backend API over TLS from one event loop, as coroutines: an accept loop for each
 * listener hands connections to sessions, and a session reads requests, gets answers from the API
 * object and writes them until the connection ends. They share one store, which holds a mode for
 * each port; it is consulted at accept, after the handshake and at each request, and decides
 * whether to serve, stay silent or break the connection. Creation opens the store, binds, then
 * resets the state of the bound ports; run() comes after that and blocks until stopped.
 */
#include "lab/backend/https_server.hpp"

#include <unistd.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <charconv>
#include <chrono>
#include <iostream>

#include "common/asio/spawn_logged.hpp"
#include "lab/backend/backend_api.hpp"
#include "lab/backend/store.hpp"

namespace velmo::lab {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Stream = beast::ssl_stream<beast::tcp_stream>;
// Makes co_await hand back the error code as the first element of a tuple instead of throwing, so
// the loops below can decide on a failure where it happens.
constexpr auto tryAwait = asio::as_tuple(asio::use_awaitable);

constexpr auto handshakeTimeout = std::chrono::seconds(10);
constexpr auto requestTimeout = std::chrono::seconds(60);
constexpr uint32_t headerLimit = 16 * 1024;
constexpr auto silentHold = std::chrono::seconds(60);

// Closing with a zero linger sends a reset: to the client the endpoint looks unreachable, the same as
// a blocked address, instead of answering.
void resetConnection(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

class Server final : public HttpsServer {
 public:
  Server(ServerConfig config, Store store)
      : _config(std::move(config)),
        _store(std::move(store)),
        _api(_store, _config.clock),
        _tls(ssl::context::tls_server),
        _signals(_io) {}

  Result<> bind() {
    _tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    boost::system::error_code error;
    _tls.use_certificate_chain_file(_config.tls.serverCertificate.string(), error);
    if (error) return fail(Error::system("load " + _config.tls.serverCertificate.string(), error));
    // Loaded after the certificate because OpenSSL then compares the two, so a key that belongs to
    // another certificate fails here and not at the first handshake.
    _tls.use_private_key_file(_config.tls.serverKey.string(), ssl::context::pem, error);
    if (error) return fail(Error::system("load " + _config.tls.serverKey.string(), error));

    for (const ListenAddress& address : _config.listen) {
      auto ip = asio::ip::make_address(address.host, error);
      if (error) return fail("listen address \"" + address.host + "\" is not an IP address");
      tcp::endpoint endpoint(ip, address.port);
      auto& acceptor = _acceptors.emplace_back(_io);
      std::string where = address.host + ":" + std::to_string(address.port);
      if (acceptor.open(endpoint.protocol(), error); error)
        return fail(Error::system("open " + where, error));
      // Lets a restarted server take the same port while connections of the previous run still
      // linger in TIME_WAIT.
      acceptor.set_option(asio::socket_base::reuse_address(true), error);
      if (acceptor.bind(endpoint, error); error) return fail(Error::system("bind " + where, error));
      if (acceptor.listen(asio::socket_base::max_listen_connections, error); error) {
        return fail(Error::system("listen " + where, error));
      }
    }
    return {};
  }

  // A port number can come back in a later run on the same state: what an admin set for an earlier
  // listener on it must not carry over to this one.
  Result<> resetListenerStates() {
    // Needs bind() first: the ports are read from the open acceptors, which know the real number
    // where the configuration said 0.
    for (uint16_t port : ports()) {
      if (auto reset = _store.setListenerMode(port, ListenerMode::normal); !reset) return reset;
      if (auto cleared = _store.clearFixedAnswers(port); !cleared) return cleared;
      if (auto cleared = _store.clearRequestCounts(port); !cleared) return cleared;
      // So that admin commands can tell a port of this state from a mistyped one.
      if (auto added = _store.addServer(port, ::getpid()); !added) return added;
    }
    return {};
  }

  std::vector<uint16_t> ports() const override {
    std::vector<uint16_t> list;
    for (const auto& acceptor : _acceptors) list.push_back(acceptor.local_endpoint().port());
    return list;
  }

  void run() override {
    // The accept loops hold references into _acceptors, so the vector must not grow once they are
    // started; bind() has filled it by then.
    for (auto& acceptor : _acceptors) spawnLogged(_io, acceptLoop(acceptor), "lab backend: accept");
    _io.run();
    // Stopping the loop leaves the acceptors open, so their ports can still be read here to take
    // them out of the store.
    for (uint16_t port : ports()) {
      if (auto removed = _store.removeServer(port); !removed) {
        std::cerr << "lab backend: forget port " << port << ": " << removed.error().text() << '\n';
      }
    }
  }

  void stop() override {
    // Posted so that the stop runs on the loop itself. A call made before run() waits in the queue
    // and ends run() soon after it starts.
    asio::post(_io, [this] { _io.stop(); });
  }

  void stopOnSignals() override {
    _signals.add(SIGINT);
    _signals.add(SIGTERM);
    _signals.async_wait([this](const boost::system::error_code& error, int) {
      if (!error) _io.stop();
    });
  }

 private:
  // Read from the store at each use and not cached, so a changed mode takes effect without a
  // restart. A failed read is logged and counts as normal, which keeps the listener serving.
  ListenerMode modeOf(uint16_t port) {
    auto mode = _store.listenerMode(port);
    if (!mode) {
      std::cerr << "lab backend: listener mode of port " << port << ": " << mode.error().text() << '\n';
      return ListenerMode::normal;
    }
    return *mode;
  }

  asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor) {
    uint16_t port = acceptor.local_endpoint().port();
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(tryAwait);
      if (error) {
        // The acceptor was closed or cancelled, so the loop ends; other errors are treated as
        // passing and retried.
        if (error == asio::error::operation_aborted) co_return;
        // Out of descriptors and the like: wait a little instead of spinning on the same failure.
        asio::steady_timer pause(_io, std::chrono::milliseconds(100));
        co_await pause.async_wait(tryAwait);
        continue;
      }
      // Only the two modes that act before TLS are handled here. The others, such as silentTls,
      // unavailable and drop, need a handshake or a request first and go through session().
      ListenerMode mode = modeOf(port);
      if (mode == ListenerMode::unreachable) {
        resetConnection(socket);
      } else if (mode == ListenerMode::silent) {
        spawnLogged(_io, holdSilently(std::move(socket)), "lab backend: silent listener");
      } else {
        spawnLogged(_io, session(std::move(socket), port), "lab backend: session");
      }
    }
  }

  // Keeps the connection open without a byte in answer until the client gives up (or a minute passes).
  asio::awaitable<void> holdSilently(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // Set once and not renewed in the loop, so a client that keeps sending is still cut off after
    // the 60 seconds.
    stream.expires_after(silentHold);
    std::array<char, 4096> scratch;
    for (;;) {
      auto [error, count] = co_await stream.async_read_some(asio::buffer(scratch), tryAwait);
      (void)count;
      if (error) break;
    }
  }

  // Picks the answer in a fixed order: the 503 of an unavailable listener, then an answer stored
  // for this port and path, then the real API.
  ApiResponse answer(const http::request<http::string_body>& request, const std::string& peer,
                     uint16_t port) {
    std::string acceptLanguage(request[http::field::accept_language]);
    if (modeOf(port) == ListenerMode::unavailable) {
      return errorAnswer(503, "service_unavailable", Text::serviceUnavailable, acceptLanguage);
    }
    std::string_view target = request.target();
    // Looked up without the query: "/v1/nodes?x=1" is found as "/v1/nodes". With no "?" find gives
    // npos and substr keeps the whole target. If the lookup fails, the request goes on to the API.
    auto fixed = _store.fixedAnswer(port, std::string(target.substr(0, target.find('?'))));
    if (fixed && *fixed) return ApiResponse{(*fixed)->status, "application/json", std::move((*fixed)->body)};
    ApiRequest apiRequest{std::string(request.method_string()),
                          std::string(request.target()),
                          acceptLanguage,
                          std::string(request[http::field::authorization]),
                          request.body(),
                          peer,
                          std::string(request[http::field::host])};
    return _api.handle(apiRequest);
  }

  static http::response<http::string_body> toHttp(ApiResponse answer, unsigned version, bool keepAlive) {
    http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
    response.set(http::field::content_type, answer.contentType);
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(keepAlive);
    response.body() = std::move(answer.body);
    // Sets Content-Length from the body, so it has to come after the body is in place.
    response.prepare_payload();
    return response;
  }

  asio::awaitable<void> session(tcp::socket socket, uint16_t port) {
    boost::system::error_code ignored;
    // Taken before the socket moves into the stream. The form with an error code does not throw if
    // the client has already gone.
    std::string peer = socket.remote_endpoint(ignored).address().to_string();
    Stream stream(std::move(socket), _tls);
    beast::get_lowest_layer(stream).expires_after(handshakeTimeout);
    auto [handshakeError] = co_await stream.async_handshake(ssl::stream_base::server, tryAwait);
    if (handshakeError) co_return;
    if (modeOf(port) == ListenerMode::silentTls) {
      // The handshake is complete, so the client sees a working TLS connection that then says
      // nothing. Releasing the socket takes it out of the TLS stream without sending a close
      // message.
      co_await holdSilently(beast::get_lowest_layer(stream).release_socket());
      co_return;
    }

    // Lives outside the loop because a read can take in bytes of the next request; they stay here
    // for the next round. The parser, in contrast, serves a single message and is made anew.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(headerLimit);
      parser.body_limit(maxRequestBody);
      // Renewed for each request. The deadline also covers writing the answer, as it is not set
      // again before the write.
      beast::get_lowest_layer(stream).expires_after(requestTimeout);
      auto [readError, readBytes] = co_await http::async_read(stream, buffer, parser, tryAwait);
      (void)readBytes;
      if (readError) {
        if (auto refusal = refusalFor(readError, parser)) {
          // The request may have failed before its version was known, so the refusal goes out as
          // HTTP/1.1, and without keep-alive because the rest of the input can't be split into
          // requests.
          auto response = toHttp(std::move(*refusal), 11, false);
          co_await http::async_write(stream, response, tryAwait);
          co_await drainRequest(stream);
        }
        break;
      }
      const auto& request = parser.get();
      std::string_view target = request.target();
      // Counted before the mode is looked at, so requests that are then reset, held or dropped are
      // in the count too. A failed count is only logged.
      if (auto counted = _store.countRequest(port, std::string(request.method_string()),
                                             std::string(target.substr(0, target.find('?'))));
          !counted) {
        std::cerr << "lab backend: count request: " << counted.error().text() << '\n';
      }
      // Asked again for each request, since the mode can change while a kept-alive connection is
      // open.
      ListenerMode mode = modeOf(port);
      if (mode == ListenerMode::unreachable) {
        resetConnection(beast::get_lowest_layer(stream).socket());
        co_return;
      }
      if (mode == ListenerMode::silent || mode == ListenerMode::silentTls) {
        co_await holdSilently(beast::get_lowest_layer(stream).release_socket());
        co_return;
      }
      auto started = std::chrono::steady_clock::now();
      ApiResponse apiAnswer = answer(request, peer, port);
      // Kept apart because the answer is moved into the response before the log line is written.
      int status = apiAnswer.status;
      if (mode == ListenerMode::drop) {
        // Processed, and the answer lost on the way back, as a connection that breaks at that moment.
        if (_config.logRequests) logRequest(request, status, port, started);
        resetConnection(beast::get_lowest_layer(stream).socket());
        co_return;
      }
      auto response = toHttp(std::move(apiAnswer), request.version(), request.keep_alive());
      auto [writeError, written] = co_await http::async_write(stream, response, tryAwait);
      (void)written;
      if (_config.logRequests) logRequest(request, status, port, started);
      if (writeError || !response.keep_alive()) break;
    }
    // Bounds the wait for the client's part of the TLS shutdown.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    co_await stream.async_shutdown(tryAwait);
  }

  // The answer to a request that could not be read, or none when the client just went away or was
  // too slow.
  static std::optional<ApiResponse> refusalFor(const beast::error_code& error,
                                               const http::request_parser<http::string_body>& parser) {
    // bad_target only serves as a sample to get the category of HTTP errors. Socket, TLS and
    // timeout errors have other categories, so they get no answer.
    bool parseError = error.category() == http::make_error_code(http::error::bad_target).category();
    // These two are in the HTTP category but mean the client closed, between requests or in the
    // middle of one.
    if (!parseError || error == http::error::end_of_stream || error == http::error::partial_message) {
      return std::nullopt;
    }
    // The fields read before the failure are kept: a body that is too large still has its header.
    std::string language(parser.get()[http::field::accept_language]);
    if (error == http::error::body_limit)
      return errorAnswer(413, "body_too_large", Text::bodyTooLarge, language);
    if (error == http::error::header_limit)
      return errorAnswer(431, "bad_request", Text::badRequest, language);
    return errorAnswer(400, "bad_request", Text::badRequest, language);
  }

  // A client still sending a body it was refused would get a reset instead of the answer if the
  // connection closed at once, so read and drop the rest for a little while first.
  static asio::awaitable<void> drainRequest(Stream& stream) {
    constexpr size_t drainLimit = 16 * 1024 * 1024;
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    std::array<char, 16 * 1024> scratch;
    // Ends at the first of three: a read error, which includes the client closing, the two-second
    // deadline, or 16 MiB read.
    for (size_t drained = 0; drained < drainLimit;) {
      auto [error, count] = co_await stream.async_read_some(asio::buffer(scratch), tryAwait);
      if (error) break;
      drained += count;
    }
  }

  static void logRequest(const http::request<http::string_body>& request, int status, uint16_t port,
                         std::chrono::steady_clock::time_point started) {
    // The path only: a query could carry more than the node code one day, and bodies carry secrets.
    std::string_view target = request.target();
    std::string_view path = target.substr(0, target.find('?'));
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::cerr << localDateTime(systemSeconds()) << " :" << port << ' ' << request.method_string() << ' '
              << path << " -> " << status << ' ' << elapsed.count() << "ms\n";
  }

  // The order of these members matters: _api is built on _store and the clock in _config, and the
  // signal set and acceptors on _io, so each comes after what it uses and is destroyed before it.
  ServerConfig _config;
  Store _store;
  BackendApi _api;
  asio::io_context _io{1};
  ssl::context _tls;
  asio::signal_set _signals;
  std::vector<tcp::acceptor> _acceptors;
};

}  // namespace

Result<ListenAddress> parseListenAddress(std::string_view text) {
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:0" gives
  // host "::1" and port 0. Without brackets, "::1" splits into host ":" and port 1, and bind()
  // then refuses the host.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    return fail("listen address \"" + std::string(text) + "\" must be HOST:PORT");
  }
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string_view portText = text.substr(colon + 1);
  uint16_t port = 0;
  auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // from_chars reports 70000 as out of range for 16 bits, and stops early at "80x", which the end
  // check catches.
  if (error != std::errc() || end != portText.data() + portText.size() || portText.empty()) {
    return fail("listen address \"" + std::string(text) + "\" has no valid port");
  }
  return ListenAddress{std::string(host), port};
}

Result<std::unique_ptr<HttpsServer>> HttpsServer::create(ServerConfig config) {
  auto store = Store::open(config.stateDir);
  if (!store) return fail(store.error());
  auto server = std::make_unique<Server>(std::move(config), std::move(*store));
  // Binding comes before the reset, so a start that fails on a port already in use leaves the
  // stored listener states as they were.
  if (auto bound = server->bind(); !bound) return fail(bound.error());
  if (auto reset = server->resetListenerStates(); !reset) return fail(reset.error());
  return std::unique_ptr<HttpsServer>(std::move(server));
}

}  // namespace velmo::lab
