// A copied session (what the session fuzz harnesses run each input against) goes on exactly where the
// original stood, and neither end of a copy disturbs the original's keys or sequence numbers.
#include <gtest/gtest.h>

#include <string_view>

#include "lab/reality/tests/in_memory_session.hpp"

namespace velmo::lab::reality {
namespace {

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Delivers everything `from` has queued and returns what `to` can read of it.
template <typename From, typename To>
std::vector<uint8_t> deliver(From& from, To& to) {
  to.receive(from.takeOutput());
  for (;;) {
    auto processed = to.processRecord();
    EXPECT_TRUE(processed.has_value()) << processed.error().text();
    if (!processed || !*processed) break;
  }
  std::vector<uint8_t> read(to.applicationDataAvailable());
  EXPECT_EQ(to.readApplicationData(read), read.size());
  return read;
}

TEST(InMemorySessionCopy, CopyAndOriginalCarryOnIndependently) {
  auto original = testing::establishInMemory();
  ASSERT_TRUE(original.has_value());
  // Some records first, so the copy starts at sequence numbers other than zero.
  ASSERT_TRUE(original->server->writeApplicationData(bytes("before the copy")).has_value());
  ASSERT_EQ(deliver(*original->server, *original->client), bytes("before the copy"));
  ASSERT_TRUE(original->client->writeApplicationData(bytes("up before the copy")).has_value());
  ASSERT_EQ(deliver(*original->client, *original->server), bytes("up before the copy"));

  auto copy = testing::copyInMemory(*original);
  ASSERT_TRUE(copy.has_value());
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(copy->server->writeApplicationData(bytes("copy down")).has_value());
    EXPECT_EQ(deliver(*copy->server, *copy->client), bytes("copy down"));
    ASSERT_TRUE(copy->client->writeApplicationData(bytes("copy up")).has_value());
    EXPECT_EQ(deliver(*copy->client, *copy->server), bytes("copy up"));
  }
  ASSERT_TRUE(original->server->writeApplicationData(bytes("original down")).has_value());
  EXPECT_EQ(deliver(*original->server, *original->client), bytes("original down"));
  ASSERT_TRUE(original->client->writeApplicationData(bytes("original up")).has_value());
  EXPECT_EQ(deliver(*original->client, *original->server), bytes("original up"));

  // A copied end reads what the original peer sends next, as the original end does.
  auto twin = testing::copyInMemory(*original);
  ASSERT_TRUE(twin.has_value());
  ASSERT_TRUE(original->server->writeApplicationData(bytes("to both clients")).has_value());
  const auto down = original->server->takeOutput();
  twin->client->receive(down);
  original->client->receive(down);
  EXPECT_EQ(deliver(*original->server, *twin->client), bytes("to both clients"));
  EXPECT_EQ(deliver(*original->server, *original->client), bytes("to both clients"));
  ASSERT_TRUE(original->client->writeApplicationData(bytes("to both servers")).has_value());
  const auto up = original->client->takeOutput();
  twin->server->receive(up);
  original->server->receive(up);
  EXPECT_EQ(deliver(*original->client, *twin->server), bytes("to both servers"));
  EXPECT_EQ(deliver(*original->client, *original->server), bytes("to both servers"));
}

TEST(InMemorySessionCopy, ClientMidHandshakeIsNotCopied) {
  proxycore::reality::RealityClientSettings settings;
  settings.serverPublicKey[0] = 9;  // the X25519 base point: a valid public key
  proxycore::tls::ClientOptions options;
  options.serverName = "memory.example";
  options.authenticator = std::make_shared<proxycore::reality::RealityAuthenticator>(settings);
  proxycore::tls::ClientConnection client(std::move(options));
  ASSERT_TRUE(client.start().has_value());
  auto copied = client.copyConnected();
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().text(), "only an established TLS connection can be copied");
}

}  // namespace
}  // namespace velmo::lab::reality
