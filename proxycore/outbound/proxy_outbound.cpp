#include "proxycore/outbound/proxy_outbound.hpp"

#include <boost/asio/ip/address.hpp>

#include "proxycore/net/dialer.hpp"
#include "proxycore/outbound/counting_stream.hpp"
#include "proxycore/outbound/direct_tls_stream.hpp"
#include "proxycore/xhttp/tls_byte_stream.hpp"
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
  settings.transport = config.transport;
  if (config.xhttp) settings.xhttpPath = config.xhttp->path;
  return settings;
}

ProxyOutbound::ProxyOutbound(ProxyOutboundSettings settings)
    : _settings(std::move(settings)),
      _serverText(
          _settings.server.address().is_v6()
              ? "[" + _settings.server.address().to_string() + "]:" + std::to_string(_settings.server.port())
              : _settings.server.address().to_string() + ":" + std::to_string(_settings.server.port())),
      _traffic(std::make_shared<OutboundTraffic>(_settings.tag)) {}

ProxyOutbound::~ProxyOutbound() { close(); }

Result<std::unique_ptr<ProxyOutbound>> ProxyOutbound::create(const asio::any_io_executor& executor,
                                                             ProxyOutboundSettings settings) {
  std::unique_ptr<ProxyOutbound> outbound(new ProxyOutbound(std::move(settings)));
  if (outbound->_settings.transport == Transport::raw) return outbound;

  xhttp::ClientSettings xhttpSettings;
  xhttpSettings.path = outbound->_settings.xhttpPath;
  xhttpSettings.mode = "auto";
  xhttpSettings.security = xhttp::Security::reality;
  xhttpSettings.authority = outbound->_settings.serverName.empty()
                                ? outbound->_settings.server.address().to_string()
                                : outbound->_settings.serverName;
  // The client outlives no outbound: close() ends it before the outbound goes.
  ProxyOutbound* self = outbound.get();
  auto client = xhttp::XhttpClient::create(
      executor, std::move(xhttpSettings), [self]() -> asio::awaitable<Result<std::unique_ptr<ByteStream>>> {
        auto session = co_await self->openReality();
        if (!session) co_return fail(session.error());
        co_return std::make_unique<xhttp::TlsByteStream>(std::move(*session));
      });
  if (!client) return fail(client.error().wrap("proxy outbound"));
  outbound->_xhttp = std::move(*client);
  return outbound;
}

void ProxyOutbound::close() {
  if (_xhttp) _xhttp->close();
}

asio::awaitable<Result<std::unique_ptr<tls::TlsClientStream>>> ProxyOutbound::openReality() {
  auto socket = co_await proxycore::dialTcp(_settings.server);
  if (!socket) co_return fail(socket.error().wrap("connect to the node " + _serverText));
  tls::ClientOptions options;
  options.serverName = _settings.serverName;
  options.fingerprint = _settings.fingerprint;
  options.authenticator = std::make_shared<reality::RealityAuthenticator>(_settings.reality);
  auto session = std::make_unique<tls::TlsClientStream>(std::move(*socket), std::move(options));
  if (auto handshake = co_await session->handshake(_settings.handshakeTimeout); !handshake) {
    session->close();
    co_return fail(handshake.error().wrap("REALITY with the node " + _serverText));
  }
  co_return session;
}

asio::awaitable<Result<std::unique_ptr<ByteStream>>> ProxyOutbound::openCarrier() {
  if (_xhttp) {
    auto stream = co_await _xhttp->open();
    if (!stream) co_return fail(stream.error().wrap("XHTTP to the node " + _serverText));
    co_return std::make_unique<CountingStream>(std::move(*stream), _traffic);
  }
  auto session = co_await openReality();
  if (!session) co_return fail(session.error());
  co_return std::make_unique<CountingDirectStream>(std::make_unique<DirectTlsStream>(std::move(*session)),
                                                   _traffic);
}

asio::awaitable<Result<std::unique_ptr<ByteStream>>> ProxyOutbound::openTcp(
    const vless::Destination& destination) {
  auto carrier = co_await openCarrier();
  if (!carrier) co_return fail(carrier.error().wrap("proxy TCP to " + destination.toString()));
  co_return co_await vless::openVlessTcp(std::move(*carrier), _settings.user, _settings.flow, destination,
                                         _settings.vless);
}

asio::awaitable<Result<std::unique_ptr<vless::VlessUdpSession>>> ProxyOutbound::openUdp(
    const vless::Destination& first, vless::XudpGlobalId globalId) {
  // Refuse what the flow forbids before a connection is opened for nothing.
  if (auto encoding = vless::chooseUdpEncoding(_settings.flow, first.port); !encoding) {
    co_return fail(encoding.error().wrap("proxy UDP to " + first.toString()));
  }
  auto carrier = co_await openCarrier();
  if (!carrier) co_return fail(carrier.error().wrap("proxy UDP to " + first.toString()));
  co_return vless::openVlessUdp(
      std::move(*carrier), _settings.user, _settings.flow, first,
      vless::VlessUdpOptions{.globalId = globalId, .encoding = {}, .vision = _settings.vless.vision});
}

}  // namespace velmo::proxycore::outbound
