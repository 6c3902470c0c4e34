/*
 * Turns the configuration into settings and opens VLESS streams and UDP sessions through one node.
 * An open gets a counted byte stream from openCarrier, either a REALITY connection of its own or a
 * stream of the shared XHTTP client, and runs VLESS on top. The XHTTP client in turn calls
 * openReality when it needs a connection. Opens work on the shared OutboundState and not on the
 * ProxyOutbound, so they can resume after it is destroyed; its closed flag, which openReality
 * tests around its waits, then makes them fail.
 */
#include "proxycore/outbound/proxy_outbound.hpp"

#include <boost/asio/ip/address.hpp>

#include <atomic>

#include "proxycore/net/dialer.hpp"
#include "proxycore/outbound/counting_stream.hpp"
#include "proxycore/outbound/direct_tls_stream.hpp"
#include "proxycore/outbound/tls_byte_stream.hpp"
#include "proxycore/xhttp/xhttp_client.hpp"

namespace velmo::proxycore::outbound {

namespace asio = boost::asio;

Result<ProxyOutboundSettings> proxyOutboundSettings(const VlessOutboundConfig& config) {
  boost::system::error_code error;
  const auto address = asio::ip::make_address(config.address, error);
  if (error) return fail("proxy outbound: node address \"" + config.address + "\" is not an IP address");
  ProxyOutboundSettings settings;
  settings.tag = config.tag.empty() ? "proxy" : config.tag;
  settings.server = asio::ip::tcp::endpoint(address, config.port);
  settings.user = vless::UserId(config.userId);
  settings.flow = config.flow;
  settings.serverName = config.reality.serverName;
  settings.fingerprint = config.reality.fingerprint;
  settings.reality.serverPublicKey = config.reality.publicKey;
  settings.reality.shortId = config.reality.shortId;
  settings.camouflageVisit.path = config.reality.spiderX;
  // With no configured delay the default of CamouflageVisitOptions stays, 400 to 1500 ms.
  if (config.reality.spiderReturnDelayMs)
    settings.camouflageVisit.closeDelayMs = *config.reality.spiderReturnDelayMs;
  settings.transport = config.transport;
  // Without this section the XHTTP settings keep their defaults. The security and an empty
  // authority are settled later, in create().
  if (config.xhttp) {
    settings.xhttp.path = config.xhttp->path;
    settings.xhttp.mode = config.xhttp->mode;
    settings.xhttp.authority = config.xhttp->host;
    settings.xhttp.paddingBytes = config.xhttp->paddingBytes;
    settings.xhttp.maxEachPostBytes = config.xhttp->maxEachPostBytes;
    settings.xhttp.minPostsIntervalMs = config.xhttp->minPostsIntervalMs;
    settings.xhttp.noGrpcHeader = config.xhttp->noGrpcHeader;
    settings.xhttp.headers = config.xhttp->headers;
  }
  return settings;
}

// `settings` must stay the first member: serverText and traffic are built from it, and members are
// initialised in the order of their declaration. An IPv6 address gets brackets so that the colon
// before the port stands apart from those inside it.
struct OutboundState {
  explicit OutboundState(ProxyOutboundSettings outboundSettings)
      : settings(std::move(outboundSettings)),
        serverText(
            settings.server.address().is_v6()
                ? "[" + settings.server.address().to_string() + "]:" + std::to_string(settings.server.port())
                : settings.server.address().to_string() + ":" + std::to_string(settings.server.port())),
        traffic(std::make_shared<OutboundTraffic>(settings.tag)) {}

  // Constant after construction, so opens on different strands can read it without a lock.
  const ProxyOutboundSettings settings;
  const std::string serverText;
  const std::shared_ptr<OutboundTraffic> traffic;
  // Set by close(): a dial that finishes afterwards would hand out a connection nobody will close. Raw TCP
  // opens read it on their own strands.
  std::atomic<bool> closed = false;
};

namespace {

using StatePtr = std::shared_ptr<OutboundState>;
using XhttpPtr = std::shared_ptr<xhttp::XhttpClient>;

std::unexpected<Error> outboundClosed() { return fail("proxy outbound closed"); }

// Takes the state by value: the coroutine's frame then keeps it alive through the dial and the
// handshake, even when the outbound is gone.
asio::awaitable<Result<std::unique_ptr<tls::TlsClientStream>>> openReality(StatePtr state) {
  if (state->closed) co_return outboundClosed();
  auto socket = co_await proxycore::dialTcp(state->settings.server);
  // Tested ahead of the dial's own result, so an open whose outbound closed meanwhile reports that
  // and not a connection error. A socket that did connect is closed as it goes out of scope.
  if (state->closed) co_return outboundClosed();
  if (!socket) co_return fail(socket.error().wrap("connect to the node " + state->serverText));
  tls::ClientOptions options;
  options.serverName = state->settings.serverName;
  options.fingerprint = state->settings.fingerprint;
  reality::RealityClientSettings reality = state->settings.reality;
  reality.serverName = state->settings.serverName;
  // One authenticator for each connection, since it refuses to seal a second ClientHello.
  options.authenticator = std::make_shared<reality::RealityAuthenticator>(std::move(reality));
  auto session = std::make_unique<tls::TlsClientStream>(std::move(*socket), std::move(options));
  // The lambda holds the state, and visitCamouflage copies the name and options, so the visit
  // needs nothing from the outbound itself.
  session->onRefusedPeer([state](tls::TlsClientStream& stream) {
    return visitCamouflage(stream, state->settings.serverName, state->settings.camouflageVisit);
  });
  if (auto handshake = co_await session->handshake(state->settings.handshakeTimeout);
      !handshake || state->closed) {
    session->close();
    // This test must come before handshake.error(): the branch is also entered when the handshake
    // succeeded but the outbound closed during it, and then there is no error to read.
    if (state->closed) co_return outboundClosed();
    co_return fail(handshake.error().wrap("REALITY with the node " + state->serverText));
  }
  co_return session;
}

// The VLESS carrier: a REALITY session on TCP (able to switch to direct copy) or an XHTTP stream.
asio::awaitable<Result<std::unique_ptr<ByteStream>>> openCarrier(StatePtr state, XhttpPtr xhttp) {
  // A null client means raw TCP, where each carrier is a new connection; with a client, streams
  // may share one.
  if (xhttp) {
    auto stream = co_await xhttp->open();
    if (!stream) co_return fail(stream.error().wrap("XHTTP to the node " + state->serverText));
    co_return std::make_unique<CountingStream>(std::move(*stream), state->traffic);
  }
  auto session = co_await openReality(state);
  if (!session) co_return fail(session.error());
  // A plain CountingStream would hide the switch calls of DirectTlsStream from the VLESS layer.
  co_return std::make_unique<CountingDirectStream>(std::make_unique<DirectTlsStream>(std::move(*session)),
                                                   state->traffic);
}

asio::awaitable<Result<std::unique_ptr<ByteStream>>> openTcpVia(StatePtr state, XhttpPtr xhttp,
                                                                vless::Destination destination) {
  auto carrier = co_await openCarrier(state, std::move(xhttp));
  if (!carrier) co_return fail(carrier.error().wrap("proxy TCP to " + destination.toString()));
  co_return co_await vless::openVlessTcp(std::move(*carrier), state->settings.user, state->settings.flow,
                                         destination, state->settings.vless);
}

asio::awaitable<Result<std::unique_ptr<vless::VlessUdpSession>>> openUdpVia(StatePtr state, XhttpPtr xhttp,
                                                                            vless::Destination first,
                                                                            vless::XudpGlobalId globalId) {
  const ProxyOutboundSettings& settings = state->settings;
  // Refuse what the flow forbids before a connection is opened for nothing.
  if (auto encoding = vless::chooseUdpEncoding(settings.flow, first.port); !encoding) {
    co_return fail(encoding.error().wrap("proxy UDP to " + first.toString()));
  }
  auto carrier = co_await openCarrier(state, std::move(xhttp));
  if (!carrier) co_return fail(carrier.error().wrap("proxy UDP to " + first.toString()));
  co_return vless::openVlessUdp(
      std::move(*carrier), settings.user, settings.flow, first,
      vless::VlessUdpOptions{.globalId = globalId, .encoding = {}, .vision = settings.vless.vision});
}

}  // namespace

ProxyOutbound::ProxyOutbound(ProxyOutboundSettings settings)
    : _state(std::make_shared<OutboundState>(std::move(settings))) {}

// Opens still running hold the state, find the flag set when they resume and fail.
ProxyOutbound::~ProxyOutbound() { close(); }

Result<std::unique_ptr<ProxyOutbound>> ProxyOutbound::create(const asio::any_io_executor& executor,
                                                             ProxyOutboundSettings settings) {
  // The constructor is private and so out of reach of std::make_unique.
  std::unique_ptr<ProxyOutbound> outbound(new ProxyOutbound(std::move(settings)));
  const ProxyOutboundSettings& created = outbound->_state->settings;
  // On raw TCP _xhttp stays null, which openCarrier takes as the sign to dial for itself; the
  // executor is not used.
  if (created.transport == Transport::raw) return outbound;

  // A copy, because the settings in the state are constant. The adjustments below therefore reach
  // only the XHTTP client.
  xhttp::ClientSettings xhttpSettings = created.xhttp;
  xhttpSettings.security = xhttp::Security::reality;
  // With no host configured and the server name "node.test", the authority becomes "node.test";
  // with no server name either, it is the node's address without the port.
  if (xhttpSettings.authority.empty()) {
    xhttpSettings.authority =
        created.serverName.empty() ? created.server.address().to_string() : created.serverName;
  }
  // The client calls this whenever it needs a connection. The session is wrapped as a plain byte
  // stream, with no way to switch to direct copy, because HTTP/2 stays inside TLS throughout.
  auto client = xhttp::XhttpClient::create(
      executor, std::move(xhttpSettings),
      [state = outbound->_state]() -> asio::awaitable<Result<std::unique_ptr<ByteStream>>> {
        auto session = co_await openReality(state);
        if (!session) co_return fail(session.error());
        co_return std::make_unique<TlsByteStream>(std::move(*session));
      });
  if (!client) return fail(client.error().wrap("proxy outbound"));
  outbound->_xhttp = std::move(*client);
  return outbound;
}

const OutboundTraffic& ProxyOutbound::traffic() const noexcept { return *_state->traffic; }

// The flag is set first, so a dial that resumes because the client closes already finds it. The
// destructor calls this again after an explicit close(), so both steps must bear repeating.
void ProxyOutbound::close() {
  _state->closed = true;
  if (_xhttp) _xhttp->close();
}

// Not a coroutine itself: it passes copies of the state, the client and the destination to
// openTcpVia. The awaitable it returns therefore refers neither to this object nor to the caller's
// `destination`, and either may be gone before it finishes.
asio::awaitable<Result<std::unique_ptr<ByteStream>>> ProxyOutbound::openTcp(
    const vless::Destination& destination) {
  return openTcpVia(_state, _xhttp, destination);
}

asio::awaitable<Result<std::unique_ptr<vless::VlessUdpSession>>> ProxyOutbound::openUdp(
    const vless::Destination& first, vless::XudpGlobalId globalId) {
  return openUdpVia(_state, _xhttp, first, globalId);
}

}  // namespace velmo::proxycore::outbound
