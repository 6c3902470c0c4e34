// One port for both transports, as a node whose single endpoint offers Vision and XHTTP: curl through a
// SOCKS front on each kind of outbound to an HTTPS server behind the node. The node must tell the two
// apart by the first byte without breaking Vision's move to direct copy.
#include <gtest/gtest.h>

#include "lab/proxy_node/tests/node_world.hpp"
#include "lab/proxy_node/tests/socks_front.hpp"
#include "tests/support/shell.hpp"

namespace velmo::lab::proxy_node::testing {
namespace {

uint16_t freePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

class SharedPort : public ::testing::TestWithParam<proxycore::Transport> {};

TEST_P(SharedPort, EachTransportReachesTheServerBehindTheNode) {
  VELMO_SKIP_UNLESS_ROOT();
  const uint16_t port = freePort();
  NodeWorld world([port](NodeConfig& config) { config.port = config.xhttpPort = port; });
  ASSERT_EQ(world.node().visionPort(), port);
  ASSERT_EQ(world.node().xhttpPort(), port);
  proxycore::testing::TemporaryDirectory directory;
  proxycore::testing::makeCertificate(directory.path(), proxycore::testing::CertificateKind::ecP256);
  proxycore::testing::OpensslServer https(directory.path(), {"-www", "-tls1_3"});
  auto outbound = world.outbound(world.settings(GetParam()));
  const uint16_t socks = startSocksFront(world.loop.io, *outbound);

  const std::string page =
      test_support::runShell(
          "curl -sS --max-time 20 -k --tlsv1.3 --socks5 127.0.0.1:" + std::to_string(socks) +
          " https://127.0.0.1:" + std::to_string(https.port()) + "/ 2>&1")
          .output;
  EXPECT_NE(page.find("Ciphers supported in s_server binary"), std::string::npos) << page;
  const size_t switches =
      world.loop.run([&]() -> asio::awaitable<size_t> { co_return world.node().visionDirectSwitches(); }());
  if (GetParam() == proxycore::Transport::raw)
    EXPECT_GE(switches, 1u);
  else
    EXPECT_EQ(switches, 0u);
}

INSTANTIATE_TEST_SUITE_P(Node, SharedPort,
                         ::testing::Values(proxycore::Transport::raw, proxycore::Transport::xhttp),
                         [](const auto& param) {
                           return param.param == proxycore::Transport::raw ? "Vision" : "Xhttp";
                         });

}  // namespace
}  // namespace velmo::lab::proxy_node::testing
