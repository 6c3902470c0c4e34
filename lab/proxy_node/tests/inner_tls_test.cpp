// An application's own TLS 1.3 session through Vision: curl, through a SOCKS front on the outbound, to an
// HTTPS server behind the node. Vision must carry the handshake padded and then move to direct copy
// without corrupting the inner records.
#include <gtest/gtest.h>

#include <cstdio>

#include "lab/proxy_node/tests/node_world.hpp"
#include "lab/proxy_node/tests/socks_front.hpp"
#include "tests/support/shell.hpp"

namespace velmo::lab::proxy_node::testing {
namespace {

std::string runCommand(const std::string& command) { return test_support::runShell(command).output; }

TEST(InnerTls, CurlOverHttpsThroughVisionGoesDirect) {
  VELMO_SKIP_UNLESS_ROOT();
  NodeWorld world;
  proxycore::testing::TemporaryDirectory directory;
  proxycore::testing::makeCertificate(directory.path(), proxycore::testing::CertificateKind::ecP256);
  proxycore::testing::OpensslServer https(directory.path(), {"-www", "-tls1_3"});
  auto outbound = world.outbound(world.settings(proxycore::Transport::raw));
  const uint16_t socks = startSocksFront(world.loop.io, *outbound);

  const std::string page =
      runCommand("curl -sS --max-time 20 -k --tlsv1.3 --socks5 127.0.0.1:" + std::to_string(socks) +
                 " https://127.0.0.1:" + std::to_string(https.port()) + "/ 2>&1");
  EXPECT_NE(page.find("Ciphers supported in s_server binary"), std::string::npos) << page;
  // The node's downlink goes direct at the server's first flight of pure application data. The uplink
  // does only if curl's request reaches Vision apart from its Finished, which depends on timing.
  const size_t switches =
      world.loop.run([&]() -> asio::awaitable<size_t> { co_return world.node().visionDirectSwitches(); }());
  EXPECT_GE(switches, 1u);
  EXPECT_LE(switches, 2u);
  EXPECT_GT(outbound->traffic().downlink(), page.size());
}

}  // namespace
}  // namespace velmo::lab::proxy_node::testing
