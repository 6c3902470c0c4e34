// The core without a network: the document it accepts, its counters before traffic, the dialer's
// destinations. Carrying traffic is tested in namespaces (tests/proxy_core).

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "proxycore/core/proxy_core.hpp"
#include "proxycore/core/tcp_destination.hpp"

namespace velmo::proxycore {
namespace {

// The tests below derive their variants by cutting exact substrings out of this text, so its
// spelling, member order and commas matter to them. It switches on "stats" and both outbound
// counters, and its outbound tag is the "proxy" in the counter names.
constexpr std::string_view kDocument =
    R"({"inbounds":[{"port":0,"protocol":"tun","settings":{"mtu":1500,"name":"velmo VPN"},"tag":"tun-in"}],)"
    R"("log":{"loglevel":"warning"},"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"203.0.113.5",)"
    R"("port":443,"users":[{"encryption":"none","flow":"xtls-rprx-vision","id":"5783a3e7-e373-51cd-8642-c83782b807c5"}]}]},)"
    R"("streamSettings":{"network":"tcp","realitySettings":{"fingerprint":"chrome","publicKey":)"
    R"("SfqWtQGPrnr8lM8NdpgfNBVbMM3Fu7aE3e-BeC6c3FI","serverName":"www.example.com","shortId":"aa12"},)"
    R"("security":"reality"},"tag":"proxy"}],"policy":{"system":{"statsOutboundDownlink":true,)"
    R"("statsOutboundUplink":true}},"stats":{}})";

constexpr std::string_view kUplink = "outbound>>>proxy>>>traffic>>>uplink";
constexpr std::string_view kDownlink = "outbound>>>proxy>>>traffic>>>downlink";

// Cuts the first occurrence of the part. The part must occur in the document, otherwise find()
// gives npos and erase() throws std::out_of_range; it must also carry one of its neighbouring
// commas, so that the rest stays valid JSON.
std::string without(std::string_view document, std::string_view part) {
  std::string text(document);
  text.erase(text.find(part), part.size());
  return text;
}

// No core is started here, so there is no outbound to ask: an enabled counter reads 0, while a
// disabled or unknown one is nullopt. The two must stay distinguishable to callers.
TEST(ProxyCore, CountersAreZeroBeforeTrafficAndAbsentWithoutStatistics) {
  auto core = ProxyCore::load(kDocument);
  ASSERT_TRUE(core.has_value()) << core.error().text();
  EXPECT_EQ((*core)->counter(kUplink), 0u);
  EXPECT_EQ((*core)->counter(kDownlink), 0u);
  // The name is well formed, but its tag is not that of the configured outbound.
  EXPECT_EQ((*core)->counter("outbound>>>direct>>>traffic>>>uplink"), std::nullopt);

  // "stats" is the last member, so the comma before it goes too. Without it both policy flags are
  // still set but count for nothing.
  auto silent = ProxyCore::load(without(kDocument, R"(,"stats":{})"));
  ASSERT_TRUE(silent.has_value()) << silent.error().text();
  EXPECT_EQ((*silent)->counter(kUplink), std::nullopt);

  // Here the flag comes first in its object, so the comma after it goes. Each direction has its
  // own switch, and uplink must keep working.
  auto uplinkOnly = ProxyCore::load(without(kDocument, R"("statsOutboundDownlink":true,)"));
  ASSERT_TRUE(uplinkOnly.has_value()) << uplinkOnly.error().text();
  EXPECT_EQ((*uplinkOnly)->counter(kUplink), 0u);
  EXPECT_EQ((*uplinkOnly)->counter(kDownlink), std::nullopt);
}

TEST(ProxyCore, BadDocumentFailsToLoad) {
  auto core = ProxyCore::load(without(kDocument, R"("address":"203.0.113.5",)"));
  ASSERT_FALSE(core.has_value());
  EXPECT_TRUE(core.error().text().starts_with("proxy core configuration")) << core.error().text();
}

TEST(ProxyCore, DialsOnlyWhileRunningAndClosesIdempotently) {
  auto core = ProxyCore::load(kDocument);
  ASSERT_TRUE(core.has_value());
  // The destination is valid, so the dial gets past parsing and fails on the running check
  // instead.
  auto dialed = boost::asio::co_spawn((*core)->executor(), (*core)->dialTcp("tcp:example.com:443"),
                                      boost::asio::use_future);
  // The loop runs only once started: run this one dial here.
  auto& io = static_cast<boost::asio::io_context&>(
      boost::asio::query((*core)->executor(), boost::asio::execution::context));
  // Returns as soon as the dial is done, because nothing holds a work guard on this loop before
  // start(). The future is therefore ready when get() is called below.
  io.run();
  auto result = dialed.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "proxy core is not running");
  (*core)->close();
  (*core)->close();
  // close() marks even a core that never started as closed, and start() checks that mark before it
  // opens the TUN device, so this needs no adapter or privileges.
  EXPECT_FALSE((*core)->start().has_value()) << "a closed core does not start again";
}

TEST(TcpDestination, AcceptsNamesAndLiteralsAndRefusesTheRest) {
  struct Case {
    std::string_view text;
    // nullopt means the text must be refused.
    std::optional<std::string> parsed;  // as Destination::toString() prints it
  };
  // The refused rows each aim at one rule: IPv6 without brackets, IPv4 inside them, another
  // scheme, a missing port, ports just outside 1 to 65535, trailing characters, an empty host and
  // a blank in the name.
  const Case cases[] = {
      {"tcp:example.com:443", "example.com:443"},
      {"tcp:10.0.0.1:80", "10.0.0.1:80"},
      {"tcp:[2001:db8::1]:8443", "[2001:db8::1]:8443"},
      {"tcp:2001:db8::1:8443", std::nullopt},
      {"tcp:[10.0.0.1]:80", std::nullopt},
      {"udp:example.com:53", std::nullopt},
      {"tcp:example.com", std::nullopt},
      {"tcp:example.com:0", std::nullopt},
      {"tcp:example.com:65536", std::nullopt},
      {"tcp:example.com:44x", std::nullopt},
      {"tcp::443", std::nullopt},
      {"tcp:exa mple.com:443", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parseTcpDestination(c.text);
    if (c.parsed) {
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().text();
      EXPECT_EQ(parsed->toString(), *c.parsed) << c.text;
    } else {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    }
  }
}

}  // namespace
}  // namespace velmo::proxycore
