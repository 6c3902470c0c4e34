// The checks a handshake meets before any cryptography runs: mac1, mac2 under load, the expiry of the
// cookie secret and the per-source limit on handshakes that carry a valid cookie.
#include <gtest/gtest.h>

#include "wg/tests/two_devices.hpp"

namespace velmo::wg {
namespace {

using testing::CookieUnderLoad;
using testing::hexKey;
using testing::TwoDevices;
using testing::WireDatagram;

const Endpoint stranger{IpAddress::v4({203, 0, 113, 5}), 999};

std::vector<uint8_t> withBitFlipped(std::vector<uint8_t> bytes, size_t offset, int bit) {
  bytes[offset] ^= static_cast<uint8_t>(1 << bit);
  return bytes;
}

struct Mac1Bit {
  size_t offsetInMac1;
  int bit;
};
const Mac1Bit mac1Bits[] = {{0, 0}, {7, 3}, {15, 7}};

TEST_F(TwoDevices, InitiationWithAFlippedMac1BitDrawsNoAnswerAndChangesNothing) {
  network.drop = [](const WireDatagram&) { return true; };
  clientSends();
  ASSERT_EQ(network.tap.size(), 1u);
  std::vector<uint8_t> initiation = network.tap[0].bytes;
  ASSERT_EQ(initiation.size(), initiationSize);
  std::string before = server->device.uapiGet();

  for (auto [offset, bit] : mac1Bits) {
    SCOPED_TRACE(offset);
    auto forged = withBitFlipped(initiation, initiationSize - 32 + offset, bit);
    Datagram in{stranger, forged};
    server->device.receiveDatagrams(std::span(&in, 1));
    EXPECT_EQ(network.tap.size(), 1u);
    EXPECT_EQ(server->device.uapiGet(), before);
  }
  // The same initiation with its mac1 intact is answered, and moves the endpoint.
  Datagram genuine{stranger, initiation};
  server->device.receiveDatagrams(std::span(&genuine, 1));
  EXPECT_EQ(network.tap.size(), 2u);
  EXPECT_NE(server->device.uapiGet(), before);
}

TEST_F(TwoDevices, ResponseWithAFlippedMac1BitIsIgnoredAndTheHandshakeStaysPending) {
  network.drop = [](const WireDatagram& d) { return d.bytes.size() == responseSize; };
  clientSends();
  auto response = std::find_if(network.tap.begin(), network.tap.end(),
                               [](const WireDatagram& d) { return d.bytes.size() == responseSize; });
  ASSERT_NE(response, network.tap.end());
  WireDatagram genuine = *response;
  network.drop = [](const WireDatagram&) { return true; };
  size_t sent = network.tap.size();
  std::string before = client->device.uapiGet();

  for (auto [offset, bit] : mac1Bits) {
    SCOPED_TRACE(offset);
    auto forged = withBitFlipped(genuine.bytes, responseSize - 32 + offset, bit);
    Datagram in{genuine.from, forged};
    client->device.receiveDatagrams(std::span(&in, 1));
    EXPECT_EQ(network.tap.size(), sent);  // no keepalive, no staged data
    EXPECT_EQ(client->device.uapiGet(), before);
  }
  Datagram in{genuine.from, genuine.bytes};
  client->device.receiveDatagrams(std::span(&in, 1));
  EXPECT_GT(network.tap.size(), sent);
  EXPECT_NE(client->device.uapiGet(), before);
}

// Initiations built by hand, so a test can send many of them at one instant from one source.
struct HandMadeInitiator {
  explicit HandMadeInitiator(const Key& serverPublic) : keys(generateKeyPair().value()) {
    identity = {keys.privateKey, keys.publicKey};
    peerKeys = makePeerKeys(identity, serverPublic, {});
  }
  std::vector<uint8_t> initiation(const testing::FakeClock& clock, CookieGenerator& macs) {
    InitiationMessage message{};
    HandshakeState state;
    auto ephemeral = generateKeyPair().value();
    EXPECT_TRUE(createInitiation(identity, peerKeys, state, ephemeral.privateKey, tai64n(clock.wallNow()),
                                 ++index, 1, message));
    macs.addMacs(message, clock.now());
    return {message.begin(), message.end()};
  }
  KeyPair keys;
  LocalIdentity identity;
  PeerKeys peerKeys;
  uint32_t index = 0x1000;
};

class HandshakesUnderLoad : public CookieUnderLoad {
 protected:
  void SetUp() override {
    CookieUnderLoad::SetUp();
    for (int i = 0; i < 8; ++i) {
      initiators.emplace_back(server->keys.publicKey);
      ASSERT_EQ(server->device.uapiSet("public_key=" + hexKey(initiators.back().keys.publicKey) +
                                       "\nallowed_ip=10.0.1." + std::to_string(i + 1) + "/32\n"),
                0);
    }
  }
  // Delivers one datagram to the server; returns what the server sent back to its source.
  std::vector<WireDatagram> send(const std::vector<uint8_t>& bytes, const Endpoint& from) {
    size_t before = network.tap.size();
    Datagram in{from, bytes};
    server->device.receiveDatagrams(std::span(&in, 1));
    std::vector<WireDatagram> answers;
    for (size_t i = before; i < network.tap.size(); ++i)
      if (network.tap[i].to == from) answers.push_back(network.tap[i]);
    return answers;
  }
  // Sends an initiation from `source` without a cookie and feeds the cookie reply to `macs`.
  void fetchCookie(HandMadeInitiator& initiator, CookieGenerator& macs) {
    auto answers = send(initiator.initiation(clock, macs), source);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].bytes.size(), cookieReplySize);
    ASSERT_TRUE(macs.consumeReply(answers[0].bytes, clock.now()));
  }
  size_t responsesTo(const std::function<void()>& action) {
    size_t before = network.tap.size();
    action();
    return static_cast<size_t>(std::count_if(
        network.tap.begin() + static_cast<ptrdiff_t>(before), network.tap.end(),
        [&](const WireDatagram& d) { return d.to == source && d.bytes.size() == responseSize; }));
  }

  const Endpoint source{IpAddress::v4({198, 51, 100, 7}), 4242};
  std::vector<HandMadeInitiator> initiators;
};

TEST_F(HandshakesUnderLoad, AValidCookieDoesNotLiftTheLimitOnOneSource) {
  CookieGenerator macs(server->keys.publicKey);
  fetchCookie(initiators[0], macs);
  auto burst = [&] {
    for (auto& initiator : initiators) (void)send(initiator.initiation(clock, macs), source);
  };
  EXPECT_EQ(responsesTo(burst), 5u);  // the burst allowance, though all eight carry mac2
  clock.advance(50ms);
  EXPECT_EQ(responsesTo(burst), 1u);  // then one per 50 ms
  clock.advance(1s);
  EXPECT_EQ(responsesTo(burst), 5u);
}

TEST_F(HandshakesUnderLoad, AMac2FromASecretOlderThanTwoMinutesIsAnsweredWithAFreshCookie) {
  CookieGenerator first(server->keys.publicKey);
  fetchCookie(initiators[0], first);  // the server's cookie secret is made now
  clock.advance(100s);
  // A cookie received late in the secret's life is still fresh for its holder when the secret is not.
  CookieGenerator late(server->keys.publicKey);
  fetchCookie(initiators[1], late);
  EXPECT_EQ(responsesTo([&] { (void)send(initiators[1].initiation(clock, late), source); }), 1u);
  clock.advance(21s);

  auto answers = send(initiators[2].initiation(clock, late), source);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].bytes.size(), cookieReplySize);
  ASSERT_TRUE(late.consumeReply(answers[0].bytes, clock.now()));
  EXPECT_EQ(responsesTo([&] { (void)send(initiators[2].initiation(clock, late), source); }), 1u);
}

}  // namespace
}  // namespace velmo::wg
