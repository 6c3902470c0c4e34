// The outbound as the service configures it: the core's JSON document, read by the config reader and
// turned into outbound settings, reaches the node on both transports.
#include <gtest/gtest.h>

#include "lab/proxy_node/tests/node_world.hpp"

namespace velmo::lab::proxy_node::testing {
namespace {

// Builds the document by joining raw string pieces around the arguments. Nothing is escaped, so an
// address or key holding a quote or backslash would break the JSON. The tun inbound, policy and
// stats sections are there so the reader meets a whole document, not just the outbound under test.
std::string coreDocument(const std::string& address, uint16_t port, const std::string& publicKey,
                         bool xhttp) {
  // The optional pieces carry their own commas: flow and network end with one because a key always
  // follows, while xhttpSettings starts with one because it comes last in its object. With xhttp
  // true, flow vanishes entirely and the user object runs from "encryption" straight to "id".
  const std::string flow = xhttp ? "" : R"("flow":"xtls-rprx-vision",)";
  const std::string network = xhttp ? R"("network":"xhttp",)" : R"("network":"tcp",)";
  const std::string xhttpSettings = xhttp ? R"(,"xhttpSettings":{"mode":"auto","path":"/xh"})" : "";
  return R"({"inbounds":[{"port":0,"protocol":"tun","settings":{"mtu":1500,"name":"velmo VPN"},"tag":"tun-in"}],)"
         R"("log":{"loglevel":"warning"},"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":")" +
         address + R"(","port":)" + std::to_string(port) + R"(,"users":[{"encryption":"none",)" + flow +
         R"("id":")" + std::string(kUser) + R"("}]}]},"streamSettings":{)" + network +
         R"("realitySettings":{"fingerprint":"chrome","publicKey":")" + publicKey + R"(","serverName":")" +
         std::string(kServerName) + R"(","shortId":")" + std::string(kShortId) +
         R"("},"security":"reality")" + xhttpSettings +
         R"(},"tag":"proxy"}],"policy":{"system":{"statsOutboundDownlink":true,)"
         R"("statsOutboundUplink":true}},"stats":{}})";
}

// Takes the document through parser, settings and outbound to a real echo, once per transport
// against the same node. Only the port, the flow and the transport settings differ between the
// passes.
TEST(ConfigDocument, ServiceDocumentReachesTheNodeOnBothTransports) {
  VELMO_SKIP_UNLESS_ROOT();
  NodeWorld world;
  const uint16_t echo = proxycore::vless::testing::startTcpEcho(world.loop.io);
  for (const bool xhttp : {false, true}) {
    SCOPED_TRACE(xhttp ? "xhttp" : "tcp");
    // Each transport has its own listener, and NodeWorld asks for port 0, so the real number must
    // be read from the running node.
    const uint16_t port = xhttp ? world.node().xhttpPort() : world.node().visionPort();
    auto config =
        proxycore::parseCoreConfig(coreDocument("127.0.0.1", port, world.node().publicKey(), xhttp));
    ASSERT_TRUE(config.has_value()) << config.error().text();
    auto settings = proxycore::outbound::proxyOutboundSettings(config->outbound);
    ASSERT_TRUE(settings.has_value()) << settings.error().text();
    EXPECT_EQ(settings->tag, "proxy");
    // Scoped to the pass, so its deleter runs on the loop while world is still alive.
    auto outbound = world.outbound(*settings);
    auto echoed = world.loop.run([&]() -> asio::awaitable<Result<std::string>> {
      auto stream = co_await outbound->openTcp(loopback(echo));
      if (!stream) co_return fail(stream.error());
      const std::array<uint8_t, 4> ping{'p', 'i', 'n', 'g'};
      if (auto written = co_await (*stream)->write(ping); !written) co_return fail(written.error());
      std::array<uint8_t, 4> pong{};
      // One read may return fewer than the four bytes sent, so the string is cut to count and only
      // its first letter is checked below. An end of stream gives an empty string, which fails
      // that check.
      auto count = co_await (*stream)->readSome(pong);
      if (!count) co_return fail(count.error());
      (*stream)->close();
      co_return std::string(pong.begin(), pong.begin() + static_cast<long>(*count));
    }());
    ASSERT_TRUE(echoed.has_value()) << echoed.error().text();
    EXPECT_EQ(echoed->substr(0, 1), "p");
    // The ping alone is four bytes, so the counter must include more than the application's
    // payload.
    EXPECT_GT(outbound->traffic().uplink(), 4u);
  }
}

// Only converts the configuration; no outbound is created and nothing is dialled. The query must
// stay part of the path, and both ends of the delay range must survive.
TEST(ConfigDocument, SpiderSettingsReachTheCamouflageVisit) {
  proxycore::VlessOutboundConfig config;
  config.address = "192.0.2.1";
  config.port = 443;
  config.reality.spiderX = "/news/?lang=en";
  config.reality.spiderReturnDelayMs = proxycore::xhttp::Range{100, 200};
  auto settings = proxycore::outbound::proxyOutboundSettings(config);
  ASSERT_TRUE(settings.has_value()) << settings.error().text();
  EXPECT_EQ(settings->camouflageVisit.path, "/news/?lang=en");
  EXPECT_EQ(settings->camouflageVisit.closeDelayMs.min, 100u);
  EXPECT_EQ(settings->camouflageVisit.closeDelayMs.max, 200u);
}

TEST(ConfigDocument, XhttpHeadersReachTheClient) {
  proxycore::VlessOutboundConfig config;
  config.address = "192.0.2.1";
  config.port = 443;
  config.transport = proxycore::Transport::xhttp;
  // The xhttp section is optional and has to be created before its fields can be set.
  config.xhttp.emplace();
  config.xhttp->path = "/xh/";
  config.xhttp->headers = {{"x-tenant", "blue"}};
  auto settings = proxycore::outbound::proxyOutboundSettings(config);
  ASSERT_TRUE(settings.has_value()) << settings.error().text();
  EXPECT_EQ(settings->xhttp.headers, config.xhttp->headers);
}

// A host name is refused during conversion rather than resolved, and the error quotes the
// offending value.
TEST(ConfigDocument, NodeAddressMustBeAnIpAddress) {
  proxycore::VlessOutboundConfig config;
  config.address = "node.example";
  config.port = 443;
  auto settings = proxycore::outbound::proxyOutboundSettings(config);
  ASSERT_FALSE(settings.has_value());
  EXPECT_NE(settings.error().text().find("\"node.example\" is not an IP address"), std::string::npos);
}

}  // namespace
}  // namespace velmo::lab::proxy_node::testing
