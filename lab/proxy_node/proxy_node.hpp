#pragma once
// The lab's VLESS node: REALITY in front, VLESS with the Vision flow on TCP on one port and VLESS over
// XHTTP on the other (or both on one port), everything sent on through a direct outbound. Runs in the
// caller's io_context, so tests can host it in process; velmo-proxy-node runs it as a program.

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

#include "lab/proxy_node/node_config.hpp"
#include "lab/reality/reality_listener.hpp"
#include "proxycore/vless/vless_server.hpp"
#include "proxycore/xhttp/xhttp_server.hpp"

namespace velmo::lab::proxy_node {

class ProxyNode {
 public:
  [[nodiscard]] static Result<std::unique_ptr<ProxyNode>> start(boost::asio::io_context& io,
                                                                NodeConfig config);
  ~ProxyNode();

  [[nodiscard]] uint16_t visionPort() const { return _vision->port(); }
  [[nodiscard]] uint16_t xhttpPort() const { return (_xhttpListener ? _xhttpListener : _vision)->port(); }
  [[nodiscard]] const proxycore::xhttp::XhttpServer& xhttp() const { return *_xhttp; }
  [[nodiscard]] const std::string& publicKey() const { return _publicKey; }
  // Directions of Vision sessions that went over to direct copy, for tests and logs.
  [[nodiscard]] size_t visionDirectSwitches() const { return _vision->directSwitches(); }
  void stop();

 private:
  ProxyNode() = default;

  std::string _publicKey;
  std::unique_ptr<proxycore::vless::Outbound> _outbound;
  proxycore::vless::VlessServerOptions _visionUsers, _plainUsers;
  std::shared_ptr<proxycore::xhttp::XhttpServer> _xhttp;
  std::unique_ptr<reality::RealityListener> _vision, _xhttpListener;
};

}  // namespace velmo::lab::proxy_node
