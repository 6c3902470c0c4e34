/*
 * Plays one page load over an established TLS session, then holds the connection open for a random
 * pause. visitCamouflage picks the HTTP/2 or HTTP/1.1 routine by the negotiated ALPN and races it
 * against a timer. Both routines build their request from navigationHeaders, drop what they read
 * and stop at the byte limit. A failed read or write just ends the routine, so the pause follows
 * however the load ended, and closing the stream is left to the caller.
 */
#include "proxycore/outbound/camouflage_visit.hpp"

#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <vector>

#include "proxycore/xhttp/browser_identity.hpp"
#include "proxycore/xhttp/h2_connection.hpp"
#include "proxycore/xhttp/padding.hpp"

namespace velmo::proxycore::outbound {
namespace {

namespace asio = boost::asio;

struct Field {
  std::string name, value;
};

// A navigation to the page, with Chrome's headers in Chrome's order.
std::vector<Field> navigationHeaders(const std::string& serverName, const std::string& path) {
  // HTTP/2 requires the pseudo-headers ahead of the regular fields. The HTTP/1.1 routine knows
  // them by their leading colon and leaves them out.
  return {
      {":method", "GET"},
      {":authority", serverName},
      {":scheme", "https"},
      {":path", path},
      {"sec-ch-ua", std::string(xhttp::kChromeSecChUa)},
      {"sec-ch-ua-mobile", "?0"},
      {"sec-ch-ua-platform", std::string(xhttp::kChromePlatform)},
      {"upgrade-insecure-requests", "1"},
      {"user-agent", std::string(xhttp::kChromeUserAgent)},
      {"accept",
       "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,"
       "application/signed-exchange;v=b3;q=0.7"},
      {"sec-fetch-site", "none"},
      {"sec-fetch-mode", "navigate"},
      {"sec-fetch-user", "?1"},
      {"sec-fetch-dest", "document"},
      {"accept-encoding", "gzip, deflate, br, zstd"},
      {"accept-language", "en-US,en;q=0.9"},
      {"priority", "u=0, i"},
  };
}

struct H2Visit {
  // Stays -1 until the request is submitted. Real stream ids are positive, so no closing stream
  // can match before that.
  int32_t stream = -1;
  bool answered = false;  // the answer ended, or the stream or session did
};

// `visit` is the user data given when the session was created. nghttp2 calls this while it
// processes input or output, so the flag is current when the loop tests it again. The error code
// is ignored: a reset stream ends the visit just as a complete answer does.
int onStreamClose(nghttp2_session*, int32_t stream, uint32_t, void* visit) {
  if (stream == static_cast<H2Visit*>(visit)->stream) static_cast<H2Visit*>(visit)->answered = true;
  return 0;
}

struct SessionDeleter {
  void operator()(nghttp2_session* session) const noexcept { nghttp2_session_del(session); }
};

// nghttp2 without its own I/O: what it has to send goes out through the TLS stream, what arrives goes
// in, all on this coroutine, so nothing outlives the visit.
asio::awaitable<void> getOverH2(tls::TlsClientStream& stream, const std::string& serverName,
                                const CamouflageVisitOptions& options) {
  // Declared before the session so that it is destroyed after it: the session keeps a pointer to
  // it for the callbacks.
  H2Visit visit;
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) co_return;
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, onStreamClose);
  nghttp2_session* raw = nullptr;
  const int created = nghttp2_session_client_new(&raw, callbacks, &visit);
  // The session has its own copy of the callbacks, so the table is freed before the check, on
  // success and failure alike.
  nghttp2_session_callbacks_del(callbacks);
  if (created != 0) co_return;
  std::unique_ptr<nghttp2_session, SessionDeleter> session(raw);

  const auto settings = xhttp::chromeClientSettings(xhttp::kChromeStreamWindow);
  const auto fields = navigationHeaders(serverName, options.path);
  std::vector<nghttp2_nv> nva;
  for (const Field& f : fields) {
    // These entries only point into `fields`, which must stay alive and unchanged until the
    // request is submitted. With NGHTTP2_NV_FLAG_NONE nghttp2 copies the bytes then.
    nva.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(f.name.data())),
                   reinterpret_cast<uint8_t*>(const_cast<char*>(f.value.data())), f.name.size(),
                   f.value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  // Both calls only queue frames, which the loop below sends. Stream 0 stands for the whole
  // connection: its window starts at 65535 bytes, and nghttp2 queues a WINDOW_UPDATE for the
  // difference to a larger size.
  if (nghttp2_submit_settings(session.get(), NGHTTP2_FLAG_NONE, settings.data(), settings.size()) != 0 ||
      nghttp2_session_set_local_window_size(session.get(), NGHTTP2_FLAG_NONE, 0,
                                            static_cast<int32_t>(xhttp::kChromeConnectionWindow)) != 0) {
    co_return;
  }
  // Chrome marks a navigation as the most urgent stream: exclusive, on the root, weight 256.
  nghttp2_priority_spec priority{};
  nghttp2_priority_spec_init(&priority, 0, 256, 1);
  // Without a data provider the request has no body, so its HEADERS frame also ends our side of
  // the stream.
  visit.stream = nghttp2_submit_request(session.get(), &priority, nva.data(), nva.size(), nullptr, nullptr);
  if (visit.stream < 0) co_return;

  std::vector<uint8_t> buffer(16 * 1024);
  size_t received = 0;
  // The limit counts HTTP/2 framing too and is tested between reads, so the last read may
  // overshoot it: with the default of 2097152 bytes, by at most 16383.
  while (!visit.answered && received < options.maxAnswerBytes) {
    std::vector<uint8_t> out;
    // Each piece is valid only until the next call, hence the copy into one buffer and one write.
    // The first round carries the connection preface, settings and request; later ones carry
    // acknowledgements and window updates, without which a long answer could stall.
    for (;;) {
      const uint8_t* data = nullptr;
      const ssize_t length = nghttp2_session_mem_send(session.get(), &data);
      if (length <= 0) break;
      out.insert(out.end(), data, data + length);
    }
    if (!out.empty() && !co_await stream.write(out)) co_return;
    // Once nghttp2 has no use for more input, another read could only wait for the timer.
    if (!nghttp2_session_want_read(session.get())) co_return;
    auto count = co_await stream.readSome(buffer);
    if (!count || *count == 0) co_return;
    received += *count;
    if (nghttp2_session_mem_recv(session.get(), buffer.data(), *count) < 0) co_return;
  }
}

asio::awaitable<void> getOverHttp1(tls::TlsClientStream& stream, const std::string& serverName,
                                   const CamouflageVisitOptions& options) {
  std::string request = "GET " + options.path + " HTTP/1.1\r\nHost: " + serverName + "\r\n";
  // The four pseudo-headers exist only from HTTP/2 on; the request line and Host take their place
  // here.
  for (const Field& f : navigationHeaders(serverName, options.path)) {
    if (f.name.front() != ':') request += f.name + ": " + f.value + "\r\n";
  }
  request += "Connection: keep-alive\r\n\r\n";
  if (!co_await stream.write({reinterpret_cast<const uint8_t*>(request.data()), request.size()})) co_return;
  std::vector<uint8_t> buffer(16 * 1024);
  // Without parsing the answer there is no telling where it ends; the timeout or the limit does.
  for (size_t received = 0; received < options.maxAnswerBytes;) {
    auto count = co_await stream.readSome(buffer);
    if (!count || *count == 0) co_return;
    received += *count;
  }
}

}  // namespace

// The name and options are taken by value because the request routine holds references to them
// while suspended; this coroutine's frame keeps them alive until it has finished.
asio::awaitable<void> visitCamouflage(tls::TlsClientStream& stream, std::string serverName,
                                      CamouflageVisitOptions options) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  // Set before the request starts, so the timeout covers sending it as well as reading the answer.
  asio::steady_timer timer(executor, options.answerTimeout);
  // Named rather than chosen inside the co_await: GCC 12 mishandles temporaries of a conditional there.
  auto request = stream.connection().session().alpn == "h2" ? getOverH2(stream, serverName, options)
                                                            : getOverHttp1(stream, serverName, options);
  (void)co_await (std::move(request) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  // The || has cancelled the losing side and waited for it to finish, so the timer is free to be
  // used again, by default for 400 to 1500 ms.
  timer.expires_after(std::chrono::milliseconds(xhttp::randomIn(options.closeDelayMs)));
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace velmo::proxycore::outbound
