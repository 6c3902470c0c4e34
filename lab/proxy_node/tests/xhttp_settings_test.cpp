// The XHTTP settings of the core's document reach the wire: against a node configured to match, each
// mode is the one the node sees, another host is sent as :authority, and a narrow padding range keeps
// every request inside the node's range. A node that does not match answers with an error status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lab/proxy_node/tests/node_world.hpp"

namespace velmo::lab::proxy_node::testing {
namespace {

using nlohmann::json;
using proxycore::xhttp::Mode;

// Builds a whole core document around the given xhttpSettings. Port and public key come from the
// running node, so apart from those settings the client always fits the node it is tried against.
std::string xhttpDocument(const ProxyNode& node, const json& xhttpSettings) {
  // The JSON library turns a braced list into an object when every element is a pair starting with
  // a string, and into an array otherwise. The extra braces around single elements, as in "users",
  // are what make them arrays; dropping a pair can change the document's shape.
  const json document = {{"inbounds", {{{"port", 0}, {"protocol", "tun"}, {"tag", "tun-in"}}}},
                         {"outbounds",
                          {{{"protocol", "vless"},
                            {"tag", "proxy"},
                            {"settings",
                             {{"vnext",
                               {{{"address", "127.0.0.1"},
                                 {"port", node.xhttpPort()},
                                 {"users", {{{"encryption", "none"}, {"id", std::string(kUser)}}}}}}}}},
                            {"streamSettings",
                             {{"network", "xhttp"},
                              {"security", "reality"},
                              {"realitySettings",
                               {{"publicKey", node.publicKey()},
                                {"serverName", std::string(kServerName)},
                                {"shortId", std::string(kShortId)}}},
                              {"xhttpSettings", xhttpSettings}}}}}}};
  return document.dump();
}

// Opens `streams` TCP streams one after another to an echo server through an outbound read from the
// document, each sending a few bytes and reading them back.
Result<> echoThrough(NodeWorld& world, const json& xhttpSettings, int streams) {
  // The settings take the same road as a real document, through the parser and the conversion to
  // outbound settings, instead of being set on the struct. An error in either step is returned
  // like a failed stream.
  auto config = proxycore::parseCoreConfig(xhttpDocument(world.node(), xhttpSettings));
  if (!config) return fail(config.error());
  auto settings = proxycore::outbound::proxyOutboundSettings(config->outbound);
  if (!settings) return fail(settings.error());
  const uint16_t echo = proxycore::vless::testing::startTcpEcho(world.loop.io);
  auto outbound = world.outbound(*settings);
  return world.loop.run([&]() -> asio::awaitable<Result<>> {
    // All streams use the same outbound, and each is closed before the next one opens, so a later
    // stream also shows that the outbound still works after an earlier one ended.
    for (int i = 0; i < streams; ++i) {
      auto stream = co_await outbound->openTcp(loopback(echo));
      if (!stream) co_return fail(stream.error());
      // The last byte is the stream's index, so stream 2 sends "ping2" and bytes left over from
      // another stream would not match. It stays a digit for up to ten streams.
      const std::array<uint8_t, 5> ping{'p', 'i', 'n', 'g', static_cast<uint8_t>('0' + i)};
      if (auto written = co_await (*stream)->write(ping); !written) co_return fail(written.error());
      std::vector<uint8_t> back;
      std::array<uint8_t, 16> buffer{};
      // The echo may arrive in pieces, so reads are gathered until there are at least as many
      // bytes as were sent. The comparison after the loop relies on that, since std::equal takes
      // its length from `ping` alone.
      while (back.size() < ping.size()) {
        auto count = co_await (*stream)->readSome(buffer);
        if (!count) co_return fail(count.error());
        // A zero count means the stream ended, so waiting for the rest would be pointless; the
        // message says how much had arrived.
        if (*count == 0) co_return fail("stream ended after " + std::to_string(back.size()) + " bytes");
        back.insert(back.end(), buffer.begin(), buffer.begin() + static_cast<long>(*count));
      }
      (*stream)->close();
      if (!std::equal(ping.begin(), ping.end(), back.begin())) co_return fail("echo differs");
    }
    co_return Result<>{};
  }());
}

// One node setup and the client settings meant to agree with it, plus the mode the node should
// count. `name` becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
struct SettingsCase {
  const char* name;
  std::function<void(NodeConfig&)> node;
  json client;
  Mode expectedMode;
};

class XhttpSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(XhttpSettings, ReachTheNodeConfiguredToMatch) {
  VELMO_SKIP_UNLESS_ROOT();
  const SettingsCase& c = GetParam();
  NodeWorld world(c.node);
  // Four streams, so the expected mode must count at least four uploads below.
  auto echoed = echoThrough(world, c.client, 4);
  ASSERT_TRUE(echoed.has_value()) << echoed.error().text();
  for (const Mode mode : {Mode::streamOne, Mode::streamUp, Mode::packetUp}) {
    if (mode == c.expectedMode) {
      EXPECT_GE(world.node().xhttp().uploadsAccepted(mode), 4u) << modeName(mode);
    } else {
      // The exact zero matters: a client that quietly used another mode could still echo
      // correctly, and only the node's count would show it.
      EXPECT_EQ(world.node().xhttp().uploadsAccepted(mode), 0u) << modeName(mode);
    }
  }
}

// The inner lambda copies `mode` because it is stored in the case and called long after this
// parameter is gone.
const auto kNodeMode = [](std::string mode) { return [mode](NodeConfig& c) { c.xhttpMode = mode; }; };

INSTANTIATE_TEST_SUITE_P(
    Cases, XhttpSettings,
    ::testing::Values(
        SettingsCase{
            "AutoIsStreamOne", kNodeMode("auto"), {{"path", "/xh"}, {"mode", "auto"}}, Mode::streamOne},
        SettingsCase{
            "StreamOne", kNodeMode("stream-one"), {{"path", "/xh"}, {"mode", "stream-one"}}, Mode::streamOne},
        // A stream-up node also takes stream-one; the node's count tells which one arrived.
        SettingsCase{
            "StreamUp", kNodeMode("stream-up"), {{"path", "/xh"}, {"mode", "stream-up"}}, Mode::streamUp},
        SettingsCase{
            "PacketUp", kNodeMode("packet-up"), {{"path", "/xh"}, {"mode", "packet-up"}}, Mode::packetUp},
        SettingsCase{"Host",
                     [](NodeConfig& c) { c.xhttpHost = "cdn.example"; },
                     {{"path", "/xh"}, {"host", "cdn.example"}},
                     Mode::streamOne},
        // Drawn from the default 100-1000, nearly every request would fall outside this range.
        SettingsCase{"NarrowPadding",
                     [](NodeConfig& c) {
                       // The same bounds as the client's "200-204".
                       c.xhttpPaddingBytes = {200, 204};
                     },
                     {{"path", "/xh"}, {"xPaddingBytes", "200-204"}},
                     Mode::streamOne},
        SettingsCase{"PaddingInExtra",
                     [](NodeConfig& c) {
                       // Only 300 is accepted here. The client gives it as a plain number nested
                       // in "extra", so the case covers both that place and that form.
                       c.xhttpPaddingBytes = {300, 300};
                     },
                     {{"path", "/xh"}, {"mode", "packet-up"}, {"extra", {{"xPaddingBytes", 300}}}},
                     Mode::packetUp}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(XhttpSettings, ANodeThatDoesNotMatchRefusesTheRequests) {
  VELMO_SKIP_UNLESS_ROOT();
  struct Mismatch {
    const char* name;
    std::function<void(NodeConfig&)> node;
    json client;
    const char* status;
  };
  // Neither client names a mode or a host, so both run on the defaults and the node's setting
  // alone makes the mismatch.
  const Mismatch mismatches[] = {
      {"packet-up node, stream-one client", kNodeMode("packet-up"), {{"path", "/xh"}}, "400"},
      {"node with another host",
       [](NodeConfig& c) { c.xhttpHost = "cdn.example"; },
       {{"path", "/xh"}},
       "404"},
  };
  for (const auto& mismatch : mismatches) {
    SCOPED_TRACE(mismatch.name);
    // Each case needs its own node, since the configuration is applied when the world is built.
    NodeWorld world(mismatch.node);
    auto echoed = echoThrough(world, mismatch.client, 1);
    ASSERT_FALSE(echoed.has_value());
    // Looking for the status keeps an unrelated failure that mentions no such number, such as a
    // rejected document, from passing as a refusal.
    EXPECT_NE(echoed.error().text().find(mismatch.status), std::string::npos) << echoed.error().text();
  }
}

}  // namespace
}  // namespace velmo::lab::proxy_node::testing
