#pragma once
// The core's TUN inbound handler: every TCP connection and UDP flow the netstack terminates is carried
// through the outbound "proxy" to its destination, TCP as a VLESS TCP stream and UDP as a VLESS UDP
// session. A TCP connection is answered once the stream through the node is open; a node that cannot be
// reached answers the application with a reset.

#include <boost/asio/awaitable.hpp>

#include <cstddef>

#include "netstack/netstack.hpp"
#include "proxycore/outbound/proxy_outbound.hpp"

namespace velmo::proxycore {

class FlowRelay final : public netstack::Handler {
 public:
  // `outbound` must outlive the relay's flows' start (each flow holds only the streams it opened).
  explicit FlowRelay(outbound::ProxyOutbound& outbound) : _outbound(outbound) {}

  [[nodiscard]] boost::asio::awaitable<void> serveTcp(netstack::TcpRequest request) override;
  [[nodiscard]] boost::asio::awaitable<void> serveUdp(netstack::UdpFlow flow) override;

  // Flows being served now; the core waits for them to end when it closes.
  [[nodiscard]] size_t active() const noexcept { return _active; }

 private:
  outbound::ProxyOutbound& _outbound;
  size_t _active = 0;
};

// Where a flow goes, as VLESS names it.
[[nodiscard]] vless::Destination flowDestination(const netstack::FlowAddress& address);

}  // namespace velmo::proxycore
