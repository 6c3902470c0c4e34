// Who the outbound trusts: only the node that proves the REALITY binding. A wrong key, short id or clock
// makes the node treat us as a stranger (it relays us to its camouflage site), and a plain TLS server is
// never mistaken for the node; in every such case not one byte of the user's request leaves the client.
#include <gtest/gtest.h>

#include "lab/proxy_node/tests/node_world.hpp"
#include "proxycore/xhttp/tests/h2_frames.hpp"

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

// The node relays a stranger to its camouflage site, here openssl s_server with a certificate for
// "localhost" that the test trusts. The client finishes the handshake with the real site, loads the spider
// page as a browser would (HTTP/2 when the site chose h2, else HTTP/1.1), and only then fails, with the
// clear error and none of the user's bytes sent.
TEST(RealityCheck, CamouflageSiteWithAValidChainGetsAPageLoadAndNoTraffic) {
  VELMO_SKIP_UNLESS_ROOT();
  NodeWorld world;
  for (const bool h2 : {true, false}) {
    SCOPED_TRACE(h2 ? "h2" : "http/1.1");
    proxycore::testing::TemporaryDirectory directory;
    proxycore::testing::makeCertificate(directory.path(), proxycore::testing::CertificateKind::ecP256);
    std::vector<std::string> arguments{"-tls1_3"};
    if (h2) arguments.insert(arguments.end(), {"-alpn", "h2"});
    proxycore::testing::OpensslServer site(directory.path(), arguments);
    auto settings = world.settings(proxycore::Transport::raw);
    settings.server.port(site.port());
    settings.serverName = "localhost";
    settings.reality.webPkiCaFile = (directory.path() / "cert.pem").string();
    settings.camouflageVisit.path = "/spider/page?x=1";
    settings.camouflageVisit.answerTimeout = std::chrono::milliseconds(300);
    settings.camouflageVisit.closeDelayMs = {20, 40};

    auto echoed = roundTrip(world, settings);
    ASSERT_FALSE(echoed.has_value());
    EXPECT_NE(echoed.error().text().find("not the REALITY server"), std::string::npos)
        << echoed.error().text();
    EXPECT_NE(echoed.error().text().find("it is the real site \"localhost\""), std::string::npos)
        << echoed.error().text();
    // s_server prints what it reads in its own time; the request goes out in one record.
    ASSERT_TRUE(
        site.waitForOutput(h2 ? std::string(proxycore::xhttp::testing::kClientPreface) : "GET /spider"));
    const std::string& saw = site.outputSoFar();
    EXPECT_EQ(saw.find(kRequest), std::string::npos);
    if (h2) {
      const size_t preface = saw.find(proxycore::xhttp::testing::kClientPreface);
      ASSERT_NE(preface, std::string::npos) << saw;
      const std::span bytes(reinterpret_cast<const uint8_t*>(saw.data()) + preface, saw.size() - preface);
      const auto frames = proxycore::xhttp::testing::framesAfterPreface(bytes);
      const auto headers =
          std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f.type == NGHTTP2_HEADERS; });
      ASSERT_NE(headers, frames.end());
      // Exclusive on stream 0 with weight 256 (sent as 255), as Chrome sends a navigation.
      ASSERT_TRUE(headers->flags & NGHTTP2_FLAG_PRIORITY);
      ASSERT_GT(headers->payload.size(), 5u);
      EXPECT_EQ(std::vector<uint8_t>(headers->payload.begin(), headers->payload.begin() + 5),
                (std::vector<uint8_t>{0x80, 0, 0, 0, 255}));
      const auto fields = proxycore::xhttp::testing::headerFields(std::span(headers->payload).subspan(5));
      ASSERT_GE(fields.size(), 4u);
      EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{":method", "GET"}));
      EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{":authority", "localhost"}));
      EXPECT_EQ(fields[3], (std::pair<std::string, std::string>{":path", "/spider/page?x=1"}));
    } else {
      EXPECT_NE(saw.find("GET /spider/page?x=1 HTTP/1.1\r\nHost: localhost\r\n"), std::string::npos) << saw;
    }
  }
}

// The camouflage site's chain must verify: one the test does not trust fails the handshake before any
// request, the same as a plain TLS server.
TEST(RealityCheck, CamouflageSiteWithAnUntrustedChainGetsNothing) {
  VELMO_SKIP_UNLESS_ROOT();
  NodeWorld world;
  proxycore::testing::TemporaryDirectory directory, otherCa;
  proxycore::testing::makeCertificate(directory.path(), proxycore::testing::CertificateKind::ecP256);
  proxycore::testing::makeCertificate(otherCa.path(), proxycore::testing::CertificateKind::ecP256);
  proxycore::testing::OpensslServer site(directory.path(), {"-tls1_3", "-alpn", "h2"});
  auto settings = world.settings(proxycore::Transport::raw);
  settings.server.port(site.port());
  settings.serverName = "localhost";
  settings.reality.webPkiCaFile = (otherCa.path() / "cert.pem").string();
  auto echoed = roundTrip(world, settings);
  ASSERT_FALSE(echoed.has_value());
  EXPECT_NE(echoed.error().text().find("certificate key is not Ed25519"), std::string::npos)
      << echoed.error().text();
  EXPECT_EQ(site.outputSoFar().find(proxycore::xhttp::testing::kClientPreface), std::string::npos);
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
