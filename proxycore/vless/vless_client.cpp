/*
 * Builds the client's streams in layers: the request header sits on the outer stream, Vision goes
 * on top when the flow asks for it, and a TCP or UDP front end comes last. Opening a connection
 * only assembles these objects; the header leaves with the first write, which for TCP may come
 * from a timer. The two UDP sessions share the stream handling and differ in framing. Object state
 * has no locks, so the timer task must run on the same strand as the caller.
 */
#include "proxycore/vless/vless_client.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>

#include "common/asio/spawn_logged.hpp"
#include "common/openssl/openssl_error.hpp"
#include "common/secure_random.hpp"
#include "proxycore/vless/header_stream.hpp"
#include "proxycore/vless/request_header.hpp"
#include "proxycore/vless/udp_framing.hpp"

namespace velmo::proxycore::vless {
namespace {

namespace asio = boost::asio;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

enum class FlowKind { none, vision, visionUdp443 };

Result<FlowKind> parseFlow(std::string_view flow) {
  if (flow.empty()) return FlowKind::none;
  if (flow == kVisionFlow) return FlowKind::vision;
  if (flow == kVisionUdp443Flow) return FlowKind::visionUdp443;
  return fail("unknown VLESS flow \"" + std::string(flow) + "\"");
}

// The request header, then Vision on top when the flow asks for it.
Result<std::unique_ptr<ByteStream>> buildConnection(std::unique_ptr<ByteStream> outer, const UserId& user,
                                                    FlowKind flow, RequestHeader request,
                                                    VisionOptions vision) {
  request.user = user;
  // Both Vision kinds send the same flow name; the UDP/443 variant matters only in
  // chooseUdpEncoding().
  request.flow = flow == FlowKind::none ? std::string() : std::string(kVisionFlow);
  auto header = encodeRequestHeader(request);
  if (!header) return fail(header.error().wrap("VLESS request"));
  auto stream =
      std::make_unique<HeaderStream>(std::move(outer), HeaderStream::Setup{.writePrefix = std::move(*header),
                                                                           .readLeftover = {},
                                                                           .expectResponseHeader = true});
  if (flow == FlowKind::none) return stream;
  if (!stream->canSwitchToDirect()) return fail("XTLS only supports TLS and REALITY directly");
  return std::make_unique<VisionStream>(std::move(stream), user, std::move(vision));
}

// Holds the request back until the application's first bytes, for at most `wait`, so that the header and
// the payload share one write; then sends the header alone (under Vision with a long-padded empty frame).
class FirstPayloadStream final : public ByteStream {
 public:
  // The timer is armed before the task that awaits it starts, and the task gets its own reference
  // to the shared state, so it may outlive this object.
  FirstPayloadStream(asio::any_io_executor executor, std::unique_ptr<ByteStream> inner,
                     std::chrono::milliseconds wait)
      : _shared(std::make_shared<Shared>(executor, std::move(inner))) {
    _shared->wait.expires_after(wait);
    spawnLogged(executor, sendAfterWait(_shared), "VLESS: delayed request header");
  }
  // Cancelling wakes a task that is still waiting, which then drops its reference. A task in the
  // middle of its write keeps the inner stream alive through Shared, so the stream is closed here
  // to cut that write short.
  ~FirstPayloadStream() override {
    _shared->wait.cancel();
    if (_shared->timerWriting) _shared->inner->close();
  }

  asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override {
    co_return co_await _shared->inner->readSome(out);
  }

  asio::awaitable<Result<>> write(std::span<const uint8_t> data) override {
    if (!_shared->started) {
      // Set before the first suspension, so that on one strand either this write or the timer
      // sends the header, never both.
      _shared->started = true;
      _shared->wait.cancel();
      co_return co_await _shared->inner->write(data);
    }
    // The timer got there first and its write may still be running; a second write must not
    // overlap it. `written` is set never to expire, so it is the cancel in sendAfterWait() that
    // ends the wait.
    while (_shared->timerWriting) {
      _shared->written.expires_at(asio::steady_timer::time_point::max());
      co_await _shared->written.async_wait(kTuple);
    }
    // The timer's write has no caller to report to, so its failure is kept and returned from each
    // later write.
    if (_shared->timerFailure) co_return fail(*_shared->timerFailure);
    co_return co_await _shared->inner->write(data);
  }

  asio::awaitable<Result<>> shutdown() override {
    // With nothing written yet, the empty write sends the held request; otherwise it waits out a
    // timer write, so the shutdown cannot overtake it.
    if (auto written = co_await write({}); !written) co_return written;
    co_return co_await _shared->inner->shutdown();
  }

  void close() override {
    _shared->wait.cancel();
    _shared->inner->close();
  }

 private:
  struct Shared {
    Shared(asio::any_io_executor executor, std::unique_ptr<ByteStream> stream)
        : inner(std::move(stream)), wait(executor), written(executor) {}
    std::unique_ptr<ByteStream> inner;
    asio::steady_timer wait;
    asio::steady_timer written;  // wakes a write that waited for the timer's own write
    bool started = false;
    bool timerWriting = false;
    std::optional<Error> timerFailure;
  };

  static asio::awaitable<void> sendAfterWait(std::shared_ptr<Shared> shared) {
    auto [error] = co_await shared->wait.async_wait(kTuple);
    // The wait may already have expired when write() cancels it, in which case no error arrives
    // here and `started` tells that the header is taken care of.
    if (error || shared->started) co_return;
    shared->started = true;
    shared->timerWriting = true;
    auto written = co_await shared->inner->write({});
    shared->timerWriting = false;
    if (!written) shared->timerFailure = written.error();
    // Comes last, so that the woken write finds the flag cleared and any failure stored.
    shared->written.cancel();
  }

  std::shared_ptr<Shared> _shared;
};

class UdpSessionBase : public VlessUdpSession {
 public:
  explicit UdpSessionBase(std::unique_ptr<ByteStream> stream) : _stream(std::move(stream)) {}
  void close() override { _stream->close(); }

 protected:
  // Reads more of the stream into `sink`; false at its clean end.
  template <typename Sink>
  asio::awaitable<Result<bool>> readMore(Sink& sink) {
    std::array<uint8_t, 16 * 1024> buffer;
    auto count = co_await _stream->readSome(buffer);
    if (!count) co_return fail(count.error().wrap("VLESS UDP session"));
    if (*count == 0) co_return false;
    sink.append(std::span(buffer).first(*count));
    co_return true;
  }

  std::unique_ptr<ByteStream> _stream;
};

// The VLESS UDP command: every datagram goes to the header's destination.
class VlessUdpCommandSession final : public UdpSessionBase {
 public:
  VlessUdpCommandSession(std::unique_ptr<ByteStream> stream, Destination destination)
      : UdpSessionBase(std::move(stream)), _destination(std::move(destination)) {}

  asio::awaitable<Result<>> send(const Datagram& datagram) override {
    if (datagram.peer != _destination) {
      co_return fail("VLESS UDP session to " + _destination.toString() + " cannot carry a datagram for " +
                     datagram.peer.toString());
    }
    std::vector<uint8_t> framed;
    if (!appendUdpPacket(framed, datagram.payload)) co_return Result<>{};
    co_return co_await _stream->write(framed);
  }

  asio::awaitable<Result<std::optional<Datagram>>> receive() override {
    for (;;) {
      // One read can bring several packets, so those already buffered go out before the stream is
      // read again.
      if (auto packet = _reader.next()) co_return Datagram{_destination, std::move(*packet)};
      auto more = co_await readMore(_reader);
      if (!more) co_return fail(more.error());
      if (!*more) {
        if (_reader.hasPartialPacket())
          co_return fail("VLESS UDP session: datagram cut off by the end of the stream");
        co_return std::nullopt;
      }
    }
  }

 private:
  Destination _destination;
  UdpPacketReader _reader;
};

// XUDP: Mux.Cool session 0, each datagram with its own destination, answers with their source.
class XudpSession final : public UdpSessionBase {
 public:
  XudpSession(std::unique_ptr<ByteStream> stream, Destination first, XudpGlobalId globalId)
      : UdpSessionBase(std::move(stream)), _first(std::move(first)), _globalId(globalId) {}

  asio::awaitable<Result<>> send(const Datagram& datagram) override {
    if (datagram.payload.size() > kMaxXudpPayload) co_return Result<>{};
    // The first frame opens the session and carries the global id; later ones carry just their
    // destination and payload.
    auto frame = _newSent ? encodeXudpPacket(datagram.peer, datagram.payload)
                          : encodeXudpNew(datagram.peer, _globalId, datagram.payload);
    if (!frame) co_return fail(frame.error());
    // Set only after encoding has worked: a datagram that fails to encode leaves the session
    // unopened, so the next one still opens it.
    _newSent = true;
    co_return co_await _stream->write(*frame);
  }

  asio::awaitable<Result<std::optional<Datagram>>> receive() override {
    for (;;) {
      auto frame = _reader.next();
      if (!frame) co_return fail(frame.error().wrap("XUDP session"));
      if (*frame) {
        auto& f = **frame;
        // A new-session frame from the server ends the session just as an end frame does.
        if (f.status == MuxStatus::end || f.status == MuxStatus::newSession) co_return std::nullopt;
        // The option must equal the data flag exactly, so a frame with a further option bit set is
        // skipped as well.
        if (f.status == MuxStatus::keepAlive || f.option != kMuxOptionData) continue;
        // An answer that names no UDP source is credited to the first datagram's destination.
        Destination source = f.destination && f.network == MuxNetwork::udp ? *f.destination : _first;
        co_return Datagram{std::move(source), std::move(f.data)};
      }
      auto more = co_await readMore(_reader);
      if (!more) co_return fail(more.error());
      if (!*more) {
        if (_reader.hasPartialFrame()) co_return fail("XUDP session: frame cut off by the end of the stream");
        co_return std::nullopt;
      }
    }
  }

 private:
  Destination _first;
  XudpGlobalId _globalId;
  bool _newSent = false;
  MuxFrameReader _reader;
};

}  // namespace

asio::awaitable<Result<std::unique_ptr<ByteStream>>> openVlessTcp(std::unique_ptr<ByteStream> outer,
                                                                  const UserId& user, std::string_view flow,
                                                                  const Destination& destination,
                                                                  VlessClientOptions options) {
  auto kind = parseFlow(flow);
  if (!kind) co_return fail(kind.error());
  auto connection = buildConnection(
      std::move(outer), user, *kind,
      RequestHeader{.user = user, .flow = {}, .command = Command::tcp, .destination = destination},
      std::move(options.vision));
  if (!connection) co_return fail(connection.error().wrap("VLESS TCP to " + destination.toString()));
  // The timer runs on the caller's executor, which puts it on the same strand when this coroutine
  // was spawned on one.
  co_return std::make_unique<FirstPayloadStream>(co_await asio::this_coro::executor, std::move(*connection),
                                                 options.firstPayloadWait);
}

Result<UdpEncoding> chooseUdpEncoding(std::string_view flow, uint16_t port) {
  auto kind = parseFlow(flow);
  if (!kind) return fail(kind.error());
  // With no flow, ports 53 and 443 give vlessUdp and port 5000 gives xudp. With plain Vision, 5000
  // gives xudp and 443 is an error; the udp443 flow gives xudp for both.
  switch (*kind) {
    case FlowKind::vision:
      if (port == 443) return fail("XTLS rejected UDP/443");
      return UdpEncoding::xudp;
    case FlowKind::visionUdp443:
      return UdpEncoding::xudp;
    case FlowKind::none:
      return port == 53 || port == 443 ? UdpEncoding::vlessUdp : UdpEncoding::xudp;
  }
  return UdpEncoding::xudp;
}

Result<std::unique_ptr<VlessUdpSession>> openVlessUdp(std::unique_ptr<ByteStream> outer, const UserId& user,
                                                      std::string_view flow, const Destination& destination,
                                                      VlessUdpOptions options) {
  const auto context = "VLESS UDP to " + destination.toString();
  auto kind = parseFlow(flow);
  if (!kind) return fail(kind.error().wrap(context));
  auto encoding =
      options.encoding ? Result<UdpEncoding>(*options.encoding) : chooseUdpEncoding(flow, destination.port);
  if (!encoding) return fail(encoding.error().wrap(context));
  // An encoding set by the caller skips chooseUdpEncoding(), which never pairs Vision with
  // vlessUdp, so the pairing has to be checked here.
  if (*encoding == UdpEncoding::vlessUdp && *kind != FlowKind::none) {
    return fail(context + ": Vision carries UDP only as XUDP");
  }
  RequestHeader request;
  if (*encoding == UdpEncoding::vlessUdp) {
    request.command = Command::udp;
    request.destination = destination;
  } else {
    // The header gets no destination: each XUDP datagram names its own, and `destination` serves
    // only as the fallback source.
    request.command = Command::mux;
  }
  auto connection =
      buildConnection(std::move(outer), user, *kind, std::move(request), std::move(options.vision));
  if (!connection) return fail(connection.error().wrap(context));
  if (*encoding == UdpEncoding::vlessUdp) {
    return std::make_unique<VlessUdpCommandSession>(std::move(*connection), destination);
  }
  return std::make_unique<XudpSession>(std::move(*connection), destination, options.globalId);
}

XudpGlobalId xudpGlobalId(std::string_view source) {
  // Drawn once, on the first call; initialization of a static local is thread-safe. The same
  // source therefore keeps its id until the process ends, and a restart brings a new key.
  static std::array<uint8_t, 32> key = [] {
    std::array<uint8_t, 32> k{};
    secureRandomOrFatal(k);
    return k;
  }();
  XudpGlobalId id{};
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "BLAKE2SMAC", nullptr);
  EVP_MAC_CTX* context = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  size_t outputSize = id.size();
  // Asks for an 8-byte tag in place of BLAKE2s's 32. The parameter points at outputSize, which
  // must stay alive until EVP_MAC_init() has read it.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &outputSize), OSSL_PARAM_END};
  size_t written = 0;
  // A failed fetch leaves `context` null, and the chain stops at the first step that fails.
  const bool computed =
      context && EVP_MAC_init(context, key.data(), key.size(), params) == 1 &&
      EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(source.data()), source.size()) == 1 &&
      EVP_MAC_final(context, id.data(), &written, id.size()) == 1;
  EVP_MAC_CTX_free(context);
  EVP_MAC_free(mac);
  // The default provider always has BLAKE2SMAC; a zero id would quietly lose the session's full-cone mapping.
  if (!computed) openSslFatal("XUDP global id");
  return id;
}

}  // namespace velmo::proxycore::vless
