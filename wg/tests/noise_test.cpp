#include "wg/noise.hpp"

#include <gtest/gtest.h>

#include "wg/cookie.hpp"
#include "wg/rate_limiter.hpp"
#include "wg/replay_window.hpp"
#include "wg/tests/test_util.hpp"

namespace velmo::wg {
namespace {

using testing::filledKey;
using testing::hex;

// The handshake known-answer vector: static keys 11.., 22.., ephemerals 33.., 44.., PSK 55...
struct KnownHandshake : ::testing::Test {
  LocalIdentity initiator{filledKey(0x11), publicKeyOf(filledKey(0x11))};
  LocalIdentity responder{filledKey(0x22), publicKeyOf(filledKey(0x22))};
  PeerKeys initiatorsPeer = makePeerKeys(initiator, responder.publicKey, filledKey(0x55));
  PeerKeys respondersPeer = makePeerKeys(responder, initiator.publicKey, filledKey(0x55));
  Tai64n timestamp = [] {
    Tai64n t{};
    auto bytes = hex("400000006553f10a0000002a");
    std::copy(bytes.begin(), bytes.end(), t.begin());
    return t;
  }();
  Instant now{};
};

TEST_F(KnownHandshake, ProducesTheExactMessagesAndKeys) {
  EXPECT_EQ(toHex(initiator.publicKey), "7b4e909bbe7ffe44c465a220037d608ee35897d31ef972f07f74892cb0f73f13");
  EXPECT_EQ(toHex(responder.publicKey), "0faa684ed28867b97f4a6a2dee5df8ce974e76b7018e3f22a1c4cf2678570f20");

  HandshakeState initiatorState;
  InitiationMessage initiation{};
  ASSERT_TRUE(createInitiation(initiator, initiatorsPeer, initiatorState, filledKey(0x33), timestamp,
                               0x01020304, 1, initiation));
  CookieGenerator toResponder(responder.publicKey);
  toResponder.addMacs(initiation, now);
  EXPECT_EQ(
      toHex(initiation),
      "01000000040302017b0d47d93427f8311160781c7c733fd89f88970aef490d8aa0ee19a4cb8a1b1481e498317da959fba46669"
      "572516a5e6c021bfa620bb6c56ca0082e1feae14988c2c64d024c617734a263f76a008df04d0f94bad8ee75ec8e1c2697fa18"
      "2811f564c843ddb4513a21d8d5af4b07fa685e5343b0427212030e0de1e6100000000000000000000000000000000");

  CookieChecker checker(responder.publicKey);
  EXPECT_TRUE(checker.checkMac1(initiation));
  auto consumed = consumeInitiation(responder, initiation, [&](const Key& key) -> const PeerKeys* {
    return key == initiator.publicKey ? &respondersPeer : nullptr;
  });
  ASSERT_TRUE(consumed.has_value());
  EXPECT_EQ(consumed->remoteStatic, initiator.publicKey);
  EXPECT_EQ(consumed->timestamp, timestamp);
  EXPECT_EQ(consumed->state.remoteIndex, 0x01020304u);

  HandshakeState responderState = consumed->state;
  ResponseMessage response{};
  ASSERT_TRUE(createResponse(respondersPeer, responderState, filledKey(0x44), 0x0A0B0C0D, 2, response));
  CookieGenerator toInitiator(initiator.publicKey);
  toInitiator.addMacs(response, now);
  EXPECT_EQ(
      toHex(response),
      "020000000d0c0b0a04030201ff2ee45601ec1b67310c7790404585ae697331eee1c1f8cf2419731c1fff3e6bcb8edaa29bd12"
      "62cc9d09bbd6f6473b05258104e4c52f2783addcc73afd9df5b00000000000000000000000000000000");

  ASSERT_TRUE(consumeResponse(initiator, initiatorsPeer, initiatorState, response));
  EXPECT_EQ(initiatorState.remoteIndex, 0x0A0B0C0Du);
  SessionKeys initiatorKeys = deriveSessionKeys(initiatorState, true);
  SessionKeys responderKeys = deriveSessionKeys(responderState, false);
  EXPECT_EQ(toHex(initiatorKeys.send), "a007faf842d83f5bd3be20a14e0ffcec34c84867b78b051980602713205922de");
  EXPECT_EQ(toHex(initiatorKeys.receive), "d982d5cd10d34a7802b6c19fa441cd9164d70e4f4d62007ab416879ee8bd1b99");
  EXPECT_EQ(responderKeys.receive, initiatorKeys.send);
  EXPECT_EQ(responderKeys.send, initiatorKeys.receive);

  // The data packet of the vector: "ping-from-initiator!" padded to 32 bytes, counter 0.
  std::vector<uint8_t> plain(32, 0);
  std::string ping = "ping-from-initiator!";
  std::copy(ping.begin(), ping.end(), plain.begin());
  std::vector<uint8_t> sealed(plain.size() + tagSize);
  aeadSeal(initiatorKeys.send, 0, plain, {}, sealed);
  EXPECT_EQ(
      toHex(sealed),
      "7c3924f9324b9da2d0706f221e65422c6b218482c97a8d49d501917cb576355356a7e2473ca4dd2ea312f843419f5597");
}

TEST_F(KnownHandshake, RejectsTamperedOrUnknownInitiations) {
  HandshakeState state;
  InitiationMessage initiation{};
  ASSERT_TRUE(
      createInitiation(initiator, initiatorsPeer, state, filledKey(0x33), timestamp, 1, 1, initiation));
  auto lookup = [&](const Key& key) -> const PeerKeys* {
    return key == initiator.publicKey ? &respondersPeer : nullptr;
  };
  for (size_t offset : {8u, 50u, 100u}) {
    InitiationMessage tampered = initiation;
    tampered[offset] ^= 0x01;
    EXPECT_FALSE(consumeInitiation(responder, tampered, lookup).has_value()) << offset;
  }
  EXPECT_FALSE(
      consumeInitiation(responder, initiation, [](const Key&) -> const PeerKeys* { return nullptr; }));
  EXPECT_FALSE(consumeInitiation(responder, std::span(initiation).first(147), lookup));
}

TEST_F(KnownHandshake, WrongPresharedKeyFailsTheResponseWithoutChangingState) {
  HandshakeState initiatorState;
  InitiationMessage initiation{};
  ASSERT_TRUE(createInitiation(initiator, initiatorsPeer, initiatorState, filledKey(0x33), timestamp, 1, 1,
                               initiation));
  PeerKeys otherPsk = makePeerKeys(responder, initiator.publicKey, filledKey(0x56));
  auto consumed = consumeInitiation(responder, initiation, [&](const Key&) { return &otherPsk; });
  ASSERT_TRUE(consumed.has_value());  // the PSK only enters with the response
  ResponseMessage response{};
  ASSERT_TRUE(createResponse(otherPsk, consumed->state, filledKey(0x44), 2, 2, response));
  HandshakeState before = initiatorState;
  EXPECT_FALSE(consumeResponse(initiator, initiatorsPeer, initiatorState, response));
  EXPECT_EQ(initiatorState.stage, HandshakeState::Stage::initiationCreated);
  EXPECT_EQ(initiatorState.hash, before.hash);
}

TEST(Cookie, ReplyAndMac2MatchTheKnownVector) {
  // Responder secret 66.., source 192.0.2.1:51820, answering the known initiation.
  Key secret = filledKey(0x66);
  auto source = hex("c0000201ca6c");
  Mac cookie = blake2sMac(secret, {source});
  EXPECT_EQ(toHex(cookie), "0da54ebfa83089e16a06e54293a58209");

  LocalIdentity initiator{filledKey(0x11), publicKeyOf(filledKey(0x11))};
  Key responderPublic = publicKeyOf(filledKey(0x22));
  PeerKeys peer = makePeerKeys(initiator, responderPublic, filledKey(0x55));
  Tai64n timestamp{};
  auto ts = hex("400000006553f10a0000002a");
  std::copy(ts.begin(), ts.end(), timestamp.begin());
  HandshakeState state;
  InitiationMessage initiation{};
  ASSERT_TRUE(
      createInitiation(initiator, peer, state, filledKey(0x33), timestamp, 0x01020304, 1, initiation));
  CookieGenerator generator(responderPublic);
  Instant now{};
  generator.addMacs(initiation, now);

  CookieReplyMessage reply{};
  writeLe32(reply.data(), 3);
  std::copy_n(initiation.data() + 4, 4, reply.data() + 4);
  std::fill_n(reply.data() + 8, 24, 0x77);
  Hash cookieKey = blake2s({ByteView(reinterpret_cast<const uint8_t*>("cookie--"), 8), responderPublic});
  EXPECT_EQ(toHex(cookieKey), "f38243a909cf26b7ec109798fd3dfdbdb7592367db444819154f6582389fdc1b");
  xaeadSeal(cookieKey, std::span(reply).subspan(8, 24), cookie, mac1Of(initiation),
            std::span(reply).subspan(32));
  EXPECT_EQ(
      toHex(reply),
      "03000000040302017777777777777777777777777777777777777777777777772cd93e962dd62def62b6bdc519db3e41e8ebe2"
      "979ac983d86bc0811a96954c57");

  ASSERT_TRUE(generator.consumeReply(reply, now));
  EXPECT_FALSE(generator.consumeReply(reply, now));  // one reply per MAC sent
  generator.addMacs(initiation, now);
  EXPECT_EQ(toHex(std::span(initiation).last(32)),
            "b07fa685e5343b0427212030e0de1e61a7900d3920a1063dcdcc969a1bf33848");
  generator.addMacs(initiation, now + cookieRefreshTime);
  EXPECT_EQ(toHex(std::span(initiation).last(16)), std::string(32, '0'));  // the cookie has expired
}

TEST(Cookie, CheckerIssuesCookiesThatItAccepts) {
  LocalIdentity responder{filledKey(0x22), publicKeyOf(filledKey(0x22))};
  CookieChecker checker(responder.publicKey);
  CookieGenerator generator(responder.publicKey);
  Instant now{};
  InitiationMessage message{};
  message[0] = 1;
  generator.addMacs(message, now);
  auto source = hex("7f0000011234");
  EXPECT_TRUE(checker.checkMac1(message));
  EXPECT_FALSE(checker.checkMac2(message, source, now));
  auto nonce = hex("000102030405060708090a0b0c0d0e0f1011121314151617");
  auto reply = checker.makeReply(message, source, now, 3, nonce);
  ASSERT_TRUE(generator.consumeReply(reply, now));
  generator.addMacs(message, now);
  EXPECT_TRUE(checker.checkMac2(message, source, now));
  EXPECT_FALSE(checker.checkMac2(message, hex("7f0000011235"), now));         // another source port
  EXPECT_FALSE(checker.checkMac2(message, source, now + cookieRefreshTime));  // the secret rotated
}

TEST(ReplayWindow, AcceptsEachCounterOnceWithinTheWindow) {
  ReplayWindow window;
  EXPECT_TRUE(window.accept(0));
  EXPECT_FALSE(window.accept(0));
  EXPECT_TRUE(window.accept(2));
  EXPECT_TRUE(window.accept(1));
  EXPECT_FALSE(window.accept(1));
  EXPECT_TRUE(window.accept(10000));
  EXPECT_FALSE(window.accept(10000 - ReplayWindow::windowSize));  // just outside
  EXPECT_TRUE(window.accept(10000 - ReplayWindow::windowSize + 1));
  EXPECT_FALSE(window.accept(2));
  // A big jump clears the whole ring: old bits must not reappear as "seen".
  EXPECT_TRUE(window.accept(1'000'000));
  for (uint64_t c = 1'000'000 - 8000; c < 1'000'000; c += 97) EXPECT_TRUE(window.accept(c)) << c;
  EXPECT_FALSE(window.accept(ReplayWindow::rejectAfterMessages));
}

TEST(ReplayWindow, EveryCounterInAShuffledRunIsAcceptedExactlyOnce) {
  ReplayWindow window;
  std::vector<uint64_t> counters;
  for (uint64_t c = 0; c < 20000; ++c) counters.push_back(c);
  // Local reordering within 64 positions, as a network might do.
  for (size_t i = 0; i + 64 < counters.size(); i += 64)
    std::reverse(counters.begin() + i, counters.begin() + i + 64);
  for (uint64_t c : counters) ASSERT_TRUE(window.accept(c)) << c;
  for (uint64_t c = 20000 - 8000; c < 20000; ++c) ASSERT_FALSE(window.accept(c)) << c;
}

TEST(HandshakeRateLimiter, AllowsABurstOfFiveThenTwentyPerSecondPerSource) {
  HandshakeRateLimiter limiter;
  Instant now{};
  auto a = IpAddress::v4({192, 0, 2, 1}), b = IpAddress::v4({192, 0, 2, 2});
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.allow(a, now)) << i;
  EXPECT_FALSE(limiter.allow(a, now));
  EXPECT_TRUE(limiter.allow(b, now));  // another source has its own bucket
  now += std::chrono::milliseconds(49);
  EXPECT_FALSE(limiter.allow(a, now));
  now += std::chrono::milliseconds(1);
  EXPECT_TRUE(limiter.allow(a, now));
  now += std::chrono::seconds(10);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.allow(a, now)) << i;  // refilled, but only to the burst
  EXPECT_FALSE(limiter.allow(a, now));
}

TEST(Tai64n, EncodesLabelAndCoarsensNanoseconds) {
  auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) +
                                                    std::chrono::nanoseconds(123456789));
  EXPECT_EQ(toHex(tai64n(time)), "400000006553f10a07000000");
  auto later = time + std::chrono::milliseconds(20);
  EXPECT_GT(tai64n(later), tai64n(time));
}

}  // namespace
}  // namespace velmo::wg
