#pragma once
// A proxy node on loopback with openssl s_server as its camouflage site, and the client settings that
// reach it, for the end-to-end tests of the outbound and the node.

#include <gtest/gtest.h>

#include <memory>

#include "lab/proxy_node/proxy_node.hpp"
#include "proxycore/outbound/proxy_outbound.hpp"
#include "proxycore/reality/reality_settings.hpp"
#include "proxycore/tests/openssl_server.hpp"
#include "proxycore/vless/tests/test_support.hpp"

namespace velmo::lab::proxy_node::testing {

namespace asio = boost::asio;
using proxycore::outbound::ProxyOutbound;
using proxycore::outbound::ProxyOutboundSettings;
using proxycore::vless::testing::Loop;

inline constexpr std::string_view kUser = "6f1e3a52-8c1d-4f7b-9e2a-1d5c7b9e0f31";
inline constexpr std::string_view kShortId = "a1b2c3d4";
inline constexpr std::string_view kServerName = "camouflage.test";
inline constexpr std::string_view kXhttpPath = "/xh";

class NodeWorld {
 public:
  // `adjust` changes the node's settings before it starts.
  explicit NodeWorld(const std::function<void(NodeConfig&)>& adjust = {}) : _camouflage(makeCamouflage()) {
    NodeConfig config;
    config.listen = "127.0.0.1";
    config.port = 0;
    config.xhttpPort = 0;
    config.shortIds = {*proxycore::reality::parseShortId(kShortId)};
    config.serverNames = {std::string(kServerName)};
    config.target = "127.0.0.1:" + std::to_string(_camouflage->port());
    config.users = {*proxycore::vless::UserId::parse(kUser)};
    config.xhttpPath = std::string(kXhttpPath);
    config.maxTimeDiffSeconds = 60;
    if (adjust) adjust(config);
    auto node = loop.run([&]() -> asio::awaitable<Result<std::unique_ptr<ProxyNode>>> {
      co_return ProxyNode::start(loop.io, config);
    }());
    EXPECT_TRUE(node.has_value()) << node.error().text();
    if (node) _node = std::move(*node);
  }
  ~NodeWorld() { stopNode(); }

  // Stops and destroys the node on the loop's thread, sessions still running or not.
  void stopNode() {
    loop.run([&]() -> asio::awaitable<void> {
      _node.reset();
      co_return;
    }());
  }

  // Settings of an outbound that the node accepts: Vision on TCP, or XHTTP without a flow.
  [[nodiscard]] ProxyOutboundSettings settings(proxycore::Transport transport) const {
    ProxyOutboundSettings settings;
    const bool xhttp = transport == proxycore::Transport::xhttp;
    settings.server = {asio::ip::address_v4::loopback(), xhttp ? _node->xhttpPort() : _node->visionPort()};
    settings.user = *proxycore::vless::UserId::parse(kUser);
    settings.flow = xhttp ? "" : "xtls-rprx-vision";
    settings.serverName = std::string(kServerName);
    settings.reality.serverPublicKey = *proxycore::reality::parsePublicKey(_node->publicKey());
    settings.reality.shortId = *proxycore::reality::parseShortId(kShortId);
    settings.transport = transport;
    settings.xhttp.path = std::string(kXhttpPath);
    return settings;
  }

  // An outbound is destroyed on the loop's thread, where its connections live and may still be working.
  struct DeleteOnLoop {
    Loop* loop;
    void operator()(ProxyOutbound* outbound) const {
      loop->run([outbound]() -> asio::awaitable<void> {
        delete outbound;
        co_return;
      }());
    }
  };
  using LoopOutbound = std::unique_ptr<ProxyOutbound, DeleteOnLoop>;

  [[nodiscard]] LoopOutbound outbound(ProxyOutboundSettings settings) {
    auto outbound = ProxyOutbound::create(loop.io.get_executor(), std::move(settings));
    EXPECT_TRUE(outbound.has_value()) << outbound.error().text();
    return LoopOutbound(outbound ? outbound->release() : nullptr, DeleteOnLoop{&loop});
  }

  [[nodiscard]] const ProxyNode& node() const { return *_node; }
  // Everything the camouflage site has received so far.
  [[nodiscard]] const std::string& camouflageSaw() { return _camouflage->outputSoFar(); }

  Loop loop;

 private:
  std::unique_ptr<proxycore::testing::OpensslServer> makeCamouflage() {
    proxycore::testing::makeCertificate(_directory.path(), proxycore::testing::CertificateKind::ecP256);
    return std::make_unique<proxycore::testing::OpensslServer>(_directory.path(),
                                                               std::vector<std::string>{"-tls1_3"});
  }

  proxycore::testing::TemporaryDirectory _directory;
  std::unique_ptr<proxycore::testing::OpensslServer> _camouflage;
  std::unique_ptr<ProxyNode> _node;
};

inline proxycore::vless::Destination loopback(uint16_t port) {
  return proxycore::vless::Destination::ip(IpAddress::v4({127, 0, 0, 1}), port);
}

}  // namespace velmo::lab::proxy_node::testing
