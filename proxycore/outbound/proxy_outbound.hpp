#pragma once
// The proxy core's outbound: TCP streams and UDP sessions to destinations through one VLESS node over
// REALITY, either right on TCP (usually with the Vision flow) or over XHTTP on HTTP/2.
//
//   raw:   dial -> REALITY (TLS 1.3) -> VLESS [-> Vision]
//   xhttp: dial -> REALITY (TLS 1.3) -> HTTP/2 -> XHTTP stream ("auto" is stream-one) -> VLESS
//
// A server that does not prove itself as the REALITY node fails the handshake, so none of the user's
// bytes reach it; when it is the camouflage site with a chain valid for the server name, the client first
// loads its page as a browser would.
//
// Threads: on XHTTP, all calls on one outbound and its streams come from one strand (the executor given
// to create()), since its streams share HTTP/2 connections. On raw TCP every stream is a connection of its
// own: each openTcp() or openUdp() may run on a strand of its own, and the stream it gives is then used
// on that strand, while close() (on the outbound's strand) still fails the opens of every strand.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "proxycore/config/core_config.hpp"
#include "proxycore/outbound/camouflage_visit.hpp"
#include "proxycore/outbound/outbound_traffic.hpp"
#include "proxycore/reality/reality_authenticator.hpp"
#include "proxycore/stream/byte_stream.hpp"
#include "proxycore/tls/tls_stream.hpp"
#include "proxycore/vless/vless_client.hpp"
#include "proxycore/xhttp/xhttp_settings.hpp"

namespace velmo::proxycore::xhttp {
class XhttpClient;
}

namespace velmo::proxycore::outbound {

// What an open still uses after it resumes from a dial or handshake; defined with the outbound's code.
struct OutboundState;

struct ProxyOutboundSettings {
  std::string tag = "proxy";
  boost::asio::ip::tcp::endpoint server;
  vless::UserId user;
  std::string flow;  // "", "xtls-rprx-vision" or "xtls-rprx-vision-udp443"
  std::string serverName;
  tls::Fingerprint fingerprint = tls::Fingerprint::chrome;
  // Public key, short id, clock, and the trust anchors for the camouflage site's chain (the server name
  // is the one above).
  reality::RealityClientSettings reality;
  // The page load on the camouflage site when the node takes us for a stranger; its path is spiderX.
  CamouflageVisitOptions camouflageVisit;
  Transport transport = Transport::raw;
  // Path, mode, padding and upload limits; an empty authority becomes the server name, else the address.
  // The security is always REALITY.
  xhttp::ClientSettings xhttp;
  // A REALITY server that has just started may hold an authorised handshake for a few seconds.
  std::chrono::milliseconds handshakeTimeout{10'000};
  vless::VlessClientOptions vless;
};

// The outbound of the core's configuration; the node's address must be an IP address.
[[nodiscard]] Result<ProxyOutboundSettings> proxyOutboundSettings(const VlessOutboundConfig& config);

class ProxyOutbound {
 public:
  [[nodiscard]] static Result<std::unique_ptr<ProxyOutbound>> create(
      const boost::asio::any_io_executor& executor, ProxyOutboundSettings settings);
  ~ProxyOutbound();

  [[nodiscard]] boost::asio::awaitable<Result<std::unique_ptr<ByteStream>>> openTcp(
      const vless::Destination& destination);
  // One session per local UDP source; `first` is the destination of its first datagram.
  [[nodiscard]] boost::asio::awaitable<Result<std::unique_ptr<vless::VlessUdpSession>>> openUdp(
      const vless::Destination& first, vless::XudpGlobalId globalId = {});

  [[nodiscard]] const OutboundTraffic& traffic() const noexcept;
  // Ends the XHTTP connections and fails the opens still in flight, and any later one, with "proxy
  // outbound closed"; streams already opened on raw TCP live on until their owners close them.
  void close();

 private:
  explicit ProxyOutbound(ProxyOutboundSettings settings);

  // Each open holds the state, so the outbound may be destroyed (the service stopping the tunnel) while
  // opens are dialling the node.
  std::shared_ptr<OutboundState> _state;
  // Kept out of the state: the client's dialer holds the state, and the client must not hold itself.
  std::shared_ptr<xhttp::XhttpClient> _xhttp;
};

}  // namespace velmo::proxycore::outbound
