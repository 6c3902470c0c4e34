#pragma once
// One HTTP/2 connection over any ByteStream (TCP, TLS, REALITY), client or server side, on nghttp2's C
// API driven by two coroutines: one feeds received bytes to nghttp2, one writes what nghttp2 produces.
//
// Back-pressure: received DATA is credited back to the peer (WINDOW_UPDATE) only when the application
// has read it, so a stream never buffers more than its window; a body write completes only when nghttp2
// has taken all of it, which it does only as the peer's window allows.
//
// Everything on one connection must run on one single-threaded executor.

#include <nghttp2/nghttp2.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "proxycore/stream/byte_stream.hpp"
#include "proxycore/stream/signal.hpp"

namespace velmo::proxycore::xhttp {

struct Header {
  std::string name;  // lower case, as HTTP/2 requires
  std::string value;
};
using Headers = std::vector<Header>;

enum class Body {
  none,       // END_STREAM on the HEADERS frame
  streaming,  // written piece by piece until endBody
  fixed,      // a complete body handed over at submission
};

// What the connection and a stream's handle share. The connection keeps it until nghttp2 closes the stream.
struct H2StreamState {
  explicit H2StreamState(const boost::asio::any_io_executor& executor)
      : readable(executor), writable(executor) {}

  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  [[nodiscard]] int status() const;  // the response's :status, or 0

  int32_t id = -1;
  Headers headers;  // received: the request on the server, the response on the client
  size_t headerBytes = 0;
  bool headersTooLarge = false;
  bool headersComplete = false;

  std::vector<uint8_t> inbound;
  size_t inboundOffset = 0;
  bool inboundEnded = false;

  std::vector<uint8_t> fixedBody;
  std::span<const uint8_t> outbound;  // what nghttp2 still has to take
  bool outboundEnded = false;
  bool deferred = false;
  bool submitted = false;

  bool abandoned = false;  // no handle any more: received data is credited back at once
  bool closed = false;
  uint32_t closeCode = 0;
  std::function<void()> onClosed;

  Signal readable;
  Signal writable;
};

// Chrome's client SETTINGS in Chrome's order (it leaves out MAX_CONCURRENT_STREAMS) and its connection
// window: they show in record lengths, and there is no reason to look unlike the browser whose
// ClientHello we send.
inline constexpr uint32_t kChromeStreamWindow = 6u << 20;
inline constexpr uint32_t kChromeConnectionWindow = 15u << 20;
[[nodiscard]] constexpr std::array<nghttp2_settings_entry, 4> chromeClientSettings(uint32_t streamWindow) {
  return {{{NGHTTP2_SETTINGS_HEADER_TABLE_SIZE, 65536},
           {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
           {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, streamWindow},
           {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, 262144}}};
}

struct H2Options {
  bool server = false;
  uint32_t streamWindow = kChromeStreamWindow;
  uint32_t connectionWindow = kChromeConnectionWindow;
  uint32_t maxConcurrentStreams = 100;
  size_t maxHeaderBytes = 8192;             // received header list, HPACK-decoded, 32 B per field extra
  std::chrono::seconds keepAlivePeriod{0};  // PING after this long without incoming frames; 0: off
  std::chrono::seconds pingTimeout{15};     // then fail the connection if nothing arrives for this long
  std::chrono::seconds idleTimeout{0};      // close after this long without streams; 0: never
};

class H2Connection : public std::enable_shared_from_this<H2Connection> {
 public:
  // Called on the server when a request's headers are complete; the handler must not block.
  using RequestHandler = std::function<void(const std::shared_ptr<H2StreamState>&)>;

  H2Connection(const H2Connection&) = delete;
  H2Connection& operator=(const H2Connection&) = delete;
  ~H2Connection();

  // Starts the connection: sends the preface (client) or SETTINGS (server) and begins reading.
  [[nodiscard]] static Result<std::shared_ptr<H2Connection>> start(
      const boost::asio::any_io_executor& executor, std::unique_ptr<ByteStream> transport, H2Options options,
      RequestHandler onRequest = {});

  [[nodiscard]] Result<std::shared_ptr<H2StreamState>> submitRequest(const Headers& headers, Body body,
                                                                     std::vector<uint8_t> fixedBody = {});
  [[nodiscard]] Result<> submitResponse(const std::shared_ptr<H2StreamState>& stream, const Headers& headers,
                                        Body body, std::vector<uint8_t> fixedBody = {});

  // Waits for the received headers (the response, on a client stream).
  [[nodiscard]] boost::asio::awaitable<Result<>> awaitHeaders(H2StreamState& stream);
  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readBody(H2StreamState& stream,
                                                                std::span<uint8_t> out);
  [[nodiscard]] boost::asio::awaitable<Result<>> writeBody(H2StreamState& stream,
                                                           std::span<const uint8_t> data);
  void endBody(H2StreamState& stream);
  void resetStream(H2StreamState& stream, uint32_t code = NGHTTP2_CANCEL);
  // The handle is gone: credit back what it did not read and cancel what is unfinished.
  void abandon(H2StreamState& stream);

  // Ends the connection at once (GOAWAY, then the transport closes).
  void close();
  // Takes no new streams and ends once the last open stream has closed.
  void closeWhenIdle();

  [[nodiscard]] bool usable() const noexcept { return !_failure && !_closing; }
  [[nodiscard]] size_t openStreams() const noexcept { return _streams.size(); }
  [[nodiscard]] const std::optional<Error>& failure() const noexcept { return _failure; }
  [[nodiscard]] const boost::asio::any_io_executor& executor() const noexcept { return _executor; }

 private:
  H2Connection(const boost::asio::any_io_executor& executor, std::unique_ptr<ByteStream> transport,
               H2Options options, RequestHandler onRequest);

  [[nodiscard]] Result<> init();
  // Sets up what the stream sends as its body and the provider nghttp2 pulls it through.
  [[nodiscard]] static nghttp2_data_provider prepareBody(H2StreamState& stream, Body body,
                                                         std::vector<uint8_t> fixedBody);
  boost::asio::awaitable<void> receiveLoop();
  boost::asio::awaitable<void> sendLoop();
  boost::asio::awaitable<void> timerLoop();
  void failConnection(Error error);
  void wakeSender() { _sendWake.notify(); }
  void resume(H2StreamState& stream);
  [[nodiscard]] Result<> streamUsable(const H2StreamState& stream) const;
  void streamClosed(int32_t id, uint32_t code);

  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLength,
                      const uint8_t* value, size_t valueLength, uint8_t flags, void* self);
  static int onFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int onDataChunk(nghttp2_session*, uint8_t flags, int32_t streamId, const uint8_t* data,
                         size_t length, void* self);
  static int onStreamClose(nghttp2_session*, int32_t streamId, uint32_t errorCode, void* self);
  static ssize_t readOutbound(nghttp2_session*, int32_t streamId, uint8_t* buffer, size_t length,
                              uint32_t* dataFlags, nghttp2_data_source* source, void* self);

  boost::asio::any_io_executor _executor;
  std::unique_ptr<ByteStream> _transport;
  H2Options _options;
  RequestHandler _onRequest;
  nghttp2_session* _session = nullptr;
  std::map<int32_t, std::shared_ptr<H2StreamState>> _streams;
  Signal _sendWake;
  boost::asio::steady_timer _timer;
  std::chrono::steady_clock::time_point _lastReceive;
  std::chrono::steady_clock::time_point _idleSince;
  std::optional<std::chrono::steady_clock::time_point> _pingSent;
  std::optional<Error> _failure;
  bool _closing = false;
  bool _terminated = false;
};

}  // namespace velmo::proxycore::xhttp
