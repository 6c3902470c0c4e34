// The node's settings from its JSON file and its flags, and the refusals that name the bad setting.
#include <gtest/gtest.h>

#include <fstream>

#include "lab/proxy_node/node_config.hpp"
#include "proxycore/tests/openssl_server.hpp"

namespace velmo::lab::proxy_node {
namespace {

// Only has to decode as a private key; the test checks that one was set, not its bytes.
constexpr std::string_view kKey = "AYImiOqUKoPLHLKpxp_36OzALFesqCiRRhGNy99YDFA";

// A flag replaces a single value from the file but appends to a list: port 443 becomes 8444, while
// serverNames grows from a.test to a.test and b.test. Settings without a flag, such as xhttpPort,
// keep the file's value.
TEST(NodeConfig, FileThenFlagsWithListsAddedTo) {
  proxycore::testing::TemporaryDirectory directory;
  const auto path = directory.path() / "node.json";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // read.
  std::ofstream(path) << R"({"listen":"10.7.0.1","port":443,"xhttpPort":8443,"privateKey":")" << kKey
                      << R"(","shortIds":["","0123abcd"],"serverNames":["a.test"],"target":"10.7.0.9:443",)"
                         R"("users":["6f1e3a52-8c1d-4f7b-9e2a-1d5c7b9e0f31"],"xhttpPath":"/xh"})";
  // The arguments are string views, so the path needs a named string that outlives them; a view of
  // the temporary from path.string() would dangle.
  const std::string file = path.string();
  const std::vector<std::string_view> arguments{
      "--config",     file,        "--port",       "8444",        "--server-name",         "b.test",
      "--xhttp-mode", "packet-up", "--xhttp-host", "cdn.example", "--xhttp-padding-bytes", "300-200"};
  auto config = nodeConfigFromArguments(arguments);
  ASSERT_TRUE(config.has_value()) << config.error().text();
  EXPECT_EQ(config->listen, "10.7.0.1");
  EXPECT_EQ(config->port, 8444);
  EXPECT_EQ(config->xhttpPort, 8443);
  ASSERT_TRUE(config->privateKey.has_value());
  EXPECT_EQ(config->shortIds.size(), 2u);
  // Hex pairs become bytes in order: 0123abcd gives 01, 23, ab, cd, so index 3 is cd.
  EXPECT_EQ(config->shortIds[1][3], 0xcd);
  EXPECT_EQ(config->serverNames, (std::vector<std::string>{"a.test", "b.test"}));
  EXPECT_EQ(config->target, "10.7.0.9:443");
  ASSERT_EQ(config->users.size(), 1u);
  EXPECT_EQ(config->users[0].toString(), "6f1e3a52-8c1d-4f7b-9e2a-1d5c7b9e0f31");
  EXPECT_EQ(config->xhttpMode, "packet-up");
  EXPECT_EQ(config->xhttpHost, "cdn.example");
  // The range was given as 300-200, so reversed ends are put in order.
  EXPECT_EQ(config->xhttpPaddingBytes.min, 200u);
  EXPECT_EQ(config->xhttpPaddingBytes.max, 300u);
}

// List and key errors are matched by the JSON name even when the value came from a flag:
// --short-id must report shortIds. The port case uses 70000, above the 65535 limit.
TEST(NodeConfig, BadSettingsAreNamed) {
  const struct {
    std::vector<std::string_view> arguments;
    std::string_view expected;
  } cases[] = {
      {{"--port", "70000"}, "port \"70000\" is not a port number"},
      {{"--short-id", "abc"}, "shortIds"},
      {{"--private-key", "not-base64url!"}, "privateKey"},
      {{"--user", ""}, "users"},
      {{"--colour", "blue"}, "unknown flag --colour"},
      {{"--xhttp-mode", "fast"}, "unknown xhttp mode \"fast\""},
      {{"--xhttp-padding-bytes", "a-b"}, "xhttpPaddingBytes"},
      {{"--target"}, "--target needs a value"},
  };
  for (const auto& c : cases) {
    auto config = nodeConfigFromArguments(c.arguments);
    ASSERT_FALSE(config.has_value()) << c.expected;
    EXPECT_NE(config.error().text().find(c.expected), std::string::npos) << config.error().text();
  }
  // Unknown keys in the JSON are refused too, not silently ignored.
  auto unknownKey = parseNodeConfig(R"({"colour":"blue"})");
  ASSERT_FALSE(unknownKey.has_value());
  EXPECT_NE(unknownKey.error().text().find("unknown setting \"colour\""), std::string::npos);
}

}  // namespace
}  // namespace velmo::lab::proxy_node
