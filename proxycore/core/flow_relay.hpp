#pragma once
// The core's TUN inbound handler: every TCP connection and UDP flow the netstack terminates is carried
// through the outbound "proxy" to its destination, TCP as a VLESS TCP stream and UDP as a VLESS UDP
// session. A TCP connection is answered once the stream through the node is open; a node that cannot be
// reached answers the application with a reset.
//
// Threads: the relay runs on the netstack's executor. Each TCP flow's stream through the node may live on
// an executor of its own (a strand of the core's threads, so that the TLS work of many flows, and the two
// halves of one flow, spread over cores); every call on that stream is made there and the flow comes back
// to the netstack's executor before it touches the application's socket.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>

#include "netstack/netstack.hpp"
#include "proxycore/outbound/proxy_outbound.hpp"

namespace velmo::proxycore {

class FlowRelay final : public netstack::Handler {
 public:
  // Gives the executor a new TCP flow's stream through the node runs on.
  using StreamExecutor = std::function<boost::asio::any_io_executor()>;

  // `outbound` must outlive the relay's flows' start (each flow holds only the streams it opened).
  // Without `streamExecutor` every stream runs on the netstack's executor.
  explicit FlowRelay(outbound::ProxyOutbound& outbound, StreamExecutor streamExecutor = {})
      : _outbound(outbound), _streamExecutor(std::move(streamExecutor)) {}

  [[nodiscard]] boost::asio::awaitable<void> serveTcp(netstack::TcpRequest request) override;
  [[nodiscard]] boost::asio::awaitable<void> serveUdp(netstack::UdpFlow flow) override;

  // Flows being served now; the core waits for them to end when it closes. Read it on the netstack's
  // executor.
  [[nodiscard]] size_t active() const noexcept { return _active; }

 private:
  outbound::ProxyOutbound& _outbound;
  StreamExecutor _streamExecutor;
  size_t _active = 0;
};

// Where a flow goes, as VLESS names it.
[[nodiscard]] vless::Destination flowDestination(const netstack::FlowAddress& address);

}  // namespace velmo::proxycore
