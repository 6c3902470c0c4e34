// Who the outbound trusts: only the node that proves the REALITY binding. A wrong key, short id or clock
// makes the node treat us as a stranger (it relays us to its camouflage site), and a plain TLS server is
// never mistaken for the node; in every such case not one byte of the user's request leaves the client.
#include <gtest/gtest.h>

#include "lab/proxy_node/tests/node_world.hpp"

namespace velmo::lab::proxy_node::testing {
namespace {

const std::string kRequest = "user-request-7d3f9a";

// Opens a stream to an echo server behind the outbound and sends kRequest; the echoed text or the error.
Result<std::string> roundTrip(NodeWorld& world, ProxyOutboundSettings settings) {
  const uint16_t echo = proxycore::vless::testing::startTcpEcho(world.loop.io);
  auto outbound = world.outbound(std::move(settings));
  return world.loop.run([&]() -> asio::awaitable<Result<std::string>> {
    auto stream = co_await outbound->openTcp(loopback(echo));
    if (!stream) co_return fail(stream.error());
    const std::span bytes(reinterpret_cast<const uint8_t*>(kRequest.data()), kRequest.size());
    if (auto written = co_await (*stream)->write(bytes); !written) co_return fail(written.error());
    std::string echoed;
    std::array<uint8_t, 256> buffer;
    while (echoed.size() < kRequest.size()) {
      auto count = co_await (*stream)->readSome(buffer);
      if (!count) co_return fail(count.error());
      if (*count == 0) break;
      echoed.append(reinterpret_cast<const char*>(buffer.data()), *count);
    }
    (*stream)->close();
    co_return echoed;
  }());
}

struct Mismatch {
  const char* name;
  void (*spoil)(ProxyOutboundSettings&);
};

TEST(RealityCheck, OnlyTheRightKeyShortIdAndClockReachTheNode) {
  VELMO_SKIP_UNLESS_ROOT();
  {
    NodeWorld world;
    auto echoed = roundTrip(world, world.settings(proxycore::Transport::raw));
    ASSERT_TRUE(echoed.has_value()) << echoed.error().text();
    EXPECT_EQ(*echoed, kRequest);
  }
  const Mismatch mismatches[] = {
      {"wrong public key", [](ProxyOutboundSettings& s) { s.reality.serverPublicKey[5] ^= 0x40; }},
      {"wrong short id", [](ProxyOutboundSettings& s) { s.reality.shortId[0] ^= 0x01; }},
      {"clock ten minutes fast",
       [](ProxyOutboundSettings& s) {
         s.reality.unixTime = [] { return static_cast<uint32_t>(std::time(nullptr) + 600); };
       }},
  };
  for (const auto& mismatch : mismatches) {
    SCOPED_TRACE(mismatch.name);
    NodeWorld world;  // a fresh camouflage site for each stranger
    auto settings = world.settings(proxycore::Transport::raw);
    mismatch.spoil(settings);
    auto echoed = roundTrip(world, settings);
    ASSERT_FALSE(echoed.has_value());
    EXPECT_NE(echoed.error().text().find("not the REALITY server"), std::string::npos)
        << echoed.error().text();
    EXPECT_EQ(world.camouflageSaw().find(kRequest), std::string::npos);
  }
}

TEST(RealityCheck, PlainTlsServerIsNotTakenForTheNode) {
  VELMO_SKIP_UNLESS_ROOT();
  NodeWorld world;
  for (const auto transport : {proxycore::Transport::raw, proxycore::Transport::xhttp}) {
    proxycore::testing::TemporaryDirectory directory;
    proxycore::testing::makeCertificate(directory.path(), proxycore::testing::CertificateKind::ecP256);
    proxycore::testing::OpensslServer plain(directory.path(), {"-tls1_3"});
    auto settings = world.settings(transport);
    settings.server.port(plain.port());
    auto echoed = roundTrip(world, settings);
    ASSERT_FALSE(echoed.has_value());
    EXPECT_NE(echoed.error().text().find("not the REALITY server"), std::string::npos)
        << echoed.error().text();
    EXPECT_EQ(plain.outputSoFar().find(kRequest), std::string::npos);
  }
}

TEST(RealityCheck, UnreachableNodeIsANetworkOperationError) {
  VELMO_SKIP_UNLESS_ROOT();
  NodeWorld world;
  for (const auto transport : {proxycore::Transport::raw, proxycore::Transport::xhttp}) {
    auto settings = world.settings(transport);
    settings.server.port(proxycore::vless::testing::freeTcpPort());
    auto echoed = roundTrip(world, settings);
    ASSERT_FALSE(echoed.has_value());
    EXPECT_TRUE(echoed.error().is(ErrorKind::networkOperation)) << echoed.error().text();
    EXPECT_NE(echoed.error().text().find("connect to the node 127.0.0.1:"), std::string::npos)
        << echoed.error().text();
  }
}

}  // namespace
}  // namespace velmo::lab::proxy_node::testing
