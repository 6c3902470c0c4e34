/*
 * Runs two complete devices against each other over an in-memory network and a clock that the
 * tests advance by hand, so minutes of protocol timers pass at once. A packet enters through the
 * sender's sendPackets, crosses the network as datagrams and comes out in the receiver's sink. The
 * tap also records datagrams that the drop filter discards, so message kinds can be counted by
 * size even under total loss. Some tests hand datagrams straight to receiveDatagrams, which is how
 * replayed, cut and altered ones get in.
 */
#include "wg/device.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wg/tests/two_devices.hpp"

namespace velmo::wg {
namespace {

using namespace std::chrono_literals;
using testing::CookieUnderLoad;
using testing::FakeClock;
using testing::hexKey;
using testing::ipv4Packet;
using testing::MemoryNetwork;
using testing::Node;
using testing::TwoDevices;
using testing::WireDatagram;

TEST_F(TwoDevices, HandshakeCarriesTrafficBothWays) {
  clientSends(100);
  ASSERT_EQ(server->sink.packets.size(), 1u);
  // The packet is 20 + 100 = 120 bytes and travels padded to 128, so equality also shows that the
  // receiver cut the 8 extra bytes off.
  EXPECT_EQ(server->sink.packets[0], ipv4Packet({10, 0, 0, 2}, {10, 0, 0, 1}, 100));
  serverSends(300);
  ASSERT_EQ(client->sink.packets.size(), 1u);
  EXPECT_EQ(client->sink.packets[0].size(), 320u);  // padding removed again

  // By size, 148 bytes is a handshake initiation and 92 a response. One of each means the server's
  // packet used the session the client had opened.
  EXPECT_EQ(countOnWire(148), 1u);
  EXPECT_EQ(countOnWire(92), 1u);
  auto get = server->device.uapiGet();
  EXPECT_EQ(getValue(get, "endpoint"), "192.0.2.2:40000");
  EXPECT_NE(getValue(get, "last_handshake_time_sec"), "0");
  EXPECT_NE(getValue(get, "rx_bytes"), "0");
  EXPECT_NE(getValue(get, "tx_bytes"), "0");
}

TEST_F(TwoDevices, TransportIsPaddedToSixteenBytes) {
  clientSends(1);  // 21-byte packet
  // Searching from the end finds the latest data message. The size test skips keepalives, which
  // are exactly 32 bytes: a 16-byte header and a 16-byte tag around nothing.
  auto transport = std::find_if(network.tap.rbegin(), network.tap.rend(),
                                [](const WireDatagram& d) { return d.bytes[0] == 4 && d.bytes.size() > 32; });
  ASSERT_NE(transport, network.tap.rend());
  // 21 bytes round up to 32, and header and tag add another 32.
  EXPECT_EQ(transport->bytes.size(), 32u + 32u);
}

TEST_F(TwoDevices, ReplayedAndForeignPacketsAreDropped) {
  clientSends();
  ASSERT_EQ(server->sink.packets.size(), 1u);
  auto data = network.tap.back();
  ASSERT_EQ(data.bytes[0], 4);
  Datagram replay{data.from, data.bytes};
  // The datagram is authentic but its counter has been used already, so the sink must not grow.
  server->device.receiveDatagrams(std::span(&replay, 1));
  EXPECT_EQ(server->sink.packets.size(), 1u);

  // A packet from an address the client may not use is dropped at the server.
  auto spoofed = ipv4Packet({10, 9, 9, 9}, {10, 0, 0, 1}, 50);
  ByteView view(spoofed);
  client->device.sendPackets(std::span(&view, 1));
  network.deliverAll();
  EXPECT_EQ(server->sink.packets.size(), 1u);

  // Truncated and corrupted copies of a valid datagram change nothing.
  for (size_t cut : {0u, 1u, 31u, 32u, 40u}) {
    // The cuts walk through the length limits: no type byte, a type byte alone, one byte short of
    // the smallest transport message, exactly that minimum, and a little ciphertext beyond it.
    Datagram truncated{data.from, ByteView(data.bytes).first(cut)};
    server->device.receiveDatagrams(std::span(&truncated, 1));
  }
  auto corrupted = data.bytes;
  // Byte 20 lies behind the 16-byte header, so the flip hits the ciphertext and the tag no longer
  // matches.
  corrupted[20] ^= 1;
  Datagram bad{data.from, corrupted};
  server->device.receiveDatagrams(std::span(&bad, 1));
  EXPECT_EQ(server->sink.packets.size(), 1u);
}

TEST_F(TwoDevices, EndpointFollowsTheClientWhenItRoams) {
  clientSends();
  // Only the source address changes. The session stays, and the next authenticated datagram from
  // the new address is what moves the server's endpoint.
  client->transport.moveTo(IpAddress::v4({198, 51, 100, 9}));
  clientSends();
  EXPECT_EQ(server->sink.packets.size(), 2u);
  EXPECT_EQ(getValue(server->device.uapiGet(), "endpoint"), "198.51.100.9:40000");
  serverSends();
  EXPECT_EQ(network.tap.back().to.address, IpAddress::v4({198, 51, 100, 9}));
  EXPECT_EQ(client->sink.packets.size(), 1u);
}

TEST_F(TwoDevices, RekeysAfterTwoMinutesAndKeepsDelivering) {
  clientSends();
  // 121 s is past the 120 s after which the initiator's next send asks for a new handshake, but
  // short of the 180 s at which the old keys expire, so the packet that triggers the rekey can
  // still be delivered.
  advance(121s);
  clientSends();
  EXPECT_EQ(countOnWire(148), 2u);
  clientSends();
  EXPECT_EQ(server->sink.packets.size(), 3u);
  serverSends();
  EXPECT_EQ(client->sink.packets.size(), 1u);
}

TEST_F(TwoDevices, RetransmitsWithJitterAndGivesUpAfterTheAttemptTime) {
  // Losing just the initiations keeps the handshake pending, while the tap goes on counting each
  // attempt.
  network.drop = [](const WireDatagram& d) { return d.bytes.size() == 148; };
  clientSends();
  EXPECT_EQ(countOnWire(148), 1u);
  advance(4900ms);
  EXPECT_EQ(countOnWire(148), 1u);  // REKEY_TIMEOUT not yet reached
  advance(450ms);                   // 5 s + at most 333 ms of jitter
  EXPECT_EQ(countOnWire(148), 2u);
  // Each step of 5.4 s is longer than the longest retry delay of 5.333 s, so a due retransmission
  // falls within every step. Forty steps make 216 s, enough to run out of attempts.
  for (int i = 0; i < 40; ++i) advance(5400ms);
  EXPECT_EQ(countOnWire(148), 1u + maxTimerHandshakes + 1);
  network.drop = nullptr;
  advance(5400ms);
  // Once the attempts are used up, a network that works again brings no new initiation by itself.
  EXPECT_EQ(countOnWire(148), 1u + maxTimerHandshakes + 1);
  EXPECT_TRUE(server->sink.packets.empty());
}

TEST_F(TwoDevices, StartsANewHandshakeWhenDataGoesUnansweredForFifteenSeconds) {
  clientSends();
  ASSERT_EQ(countOnWire(148), 1u);
  // From now on the server hears the client but its answers (even keepalives) are lost.
  network.drop = [&](const WireDatagram& d) { return d.from.port == 51820; };
  // This send comes after the filter is set, so it is the one that stays unanswered and starts the
  // 15 s wait.
  clientSends();
  advance(14900ms);
  EXPECT_EQ(countOnWire(148), 1u);
  advance(500ms);  // KEEPALIVE_TIMEOUT + REKEY_TIMEOUT + at most 333 ms of jitter
  EXPECT_EQ(countOnWire(148), 2u);
}

TEST_F(TwoDevices, SteadySendingToADeadPeerStillStartsANewHandshakeInTime) {
  clientSends();
  ASSERT_EQ(countOnWire(148), 1u);
  network.drop = [&](const WireDatagram& d) { return d.from.port == 51820; };
  // A packet every second: each send finds the timer armed by the first unanswered one and leaves it.
  for (int second = 0; second < 14; ++second) {
    clientSends();
    advance(1s);
  }
  EXPECT_EQ(countOnWire(148), 1u);
  // The sends at 14 s and 15 s bring the clock to 16 s, past the latest expiry at 15.333 s. If
  // each send rearmed the timer, it would now be due around 30 s and the count would stay at one.
  for (int second = 14; second < 16; ++second) {
    clientSends();
    advance(1s);
  }
  EXPECT_EQ(countOnWire(148), 2u);
}

TEST_F(TwoDevices, PassiveSideSendsKeepaliveAfterTenSeconds) {
  clientSends();
  size_t before = countOnWire(32);
  // The server has received data and has nothing to send back. At 9 s its 10 s timer is still
  // running; the next step reaches 10.1 s.
  advance(9s);
  EXPECT_EQ(countOnWire(32), before);
  advance(1100ms);
  EXPECT_EQ(countOnWire(32), before + 1);  // the server's keepalive
}

TEST_F(TwoDevices, PersistentKeepaliveStartsAHandshakeAndRepeats) {
  // Naming the peer's key without replace_peers changes the existing peer and leaves its other
  // settings alone. No packet is sent in this test, so the interval itself must start the
  // handshake.
  ASSERT_EQ(client->device.uapiSet("public_key=" + hexKey(server->keys.publicKey) +
                                   "\npersistent_keepalive_interval=25\n"),
            0);
  network.deliverAll();
  EXPECT_EQ(countOnWire(148), 1u);
  EXPECT_NE(getValue(server->device.uapiGet(), "last_handshake_time_sec"), "0");
  size_t keepalives = countOnWire(32);
  advance(25100ms);
  EXPECT_EQ(countOnWire(32), keepalives + 1);
}

TEST_F(TwoDevices, DataStopsAfterRejectTimeWithoutANewSession) {
  clientSends();
  // Initiations are lost from here on, so the session cannot be renewed before it passes its 180 s
  // limit.
  network.drop = [](const WireDatagram& d) { return d.bytes.size() == 148; };
  advance(181s);
  // A full data message here is 32 bytes of header and tag around 128 bytes of padded packet.
  // Counting that size leaves out keepalives and handshakes.
  size_t dataBefore = countOnWire(32 + 128);
  clientSends();
  EXPECT_EQ(countOnWire(32 + 128), dataBefore);  // no transport sent on an expired session
  EXPECT_EQ(server->sink.packets.size(), 1u);
}

TEST_F(TwoDevices, ZeroKeysAfterThreeRejectTimes) {
  clientSends();
  // With every datagram lost, no handshake can renew the session while 3 x 180 = 540 s go by.
  network.drop = [](const WireDatagram&) { return true; };
  advance(541s);
  advance(1s);
  network.drop = nullptr;
  // Keys are gone: the server cannot answer until the client handshakes again.
  serverSends();
  EXPECT_TRUE(client->sink.packets.empty());
}

TEST_F(CookieUnderLoad, ServerAnswersWithCookieAndAcceptsTheRetryWithMac2) {
  clientSends();
  EXPECT_EQ(countOnWire(64), 1u);  // cookie reply
  EXPECT_EQ(countOnWire(92), 0u);
  EXPECT_TRUE(server->sink.packets.empty());
  // 5.4 s is past the longest retry delay. The packet sent at the start has been waiting all along
  // and goes out once this handshake completes.
  advance(5400ms);  // the retransmission carries mac2
  EXPECT_EQ(countOnWire(92), 1u);
  EXPECT_EQ(server->sink.packets.size(), 1u);
}

// An IPv6 packet from the TUN side: 40-byte header, UDP, `payload` bytes.
std::vector<uint8_t> ipv6Packet(const IpAddress& source, const IpAddress& destination, size_t payload) {
  std::vector<uint8_t> p(40 + payload, 0xcd);
  p[0] = 0x60;
  p[1] = p[2] = p[3] = 0;
  // The length field is big-endian and leaves out the 40-byte header: a payload of 77 gives 0 and
  // 77.
  p[4] = static_cast<uint8_t>(payload >> 8);
  p[5] = static_cast<uint8_t>(payload);
  p[6] = 17;
  p[7] = 64;
  std::copy(source.bytes().begin(), source.bytes().end(), p.begin() + 8);
  std::copy(destination.bytes().begin(), destination.bytes().end(), p.begin() + 24);
  return p;
}

TEST(Device, CarriesIpv6OverIpv6Endpoints) {
  FakeClock clock;
  MemoryNetwork network;
  Node server(network, clock, IpAddress::parse("2001:db8::1").value());
  Node client(network, clock, IpAddress::parse("2001:db8::2").value());
  // The server is given no endpoint for the client; it learns the address from the handshake, as
  // the uapiGet check below shows.
  ASSERT_EQ(server.device.uapiSet("private_key=" + toHex(server.keys.privateKey) +
                                  "\nlisten_port=51820\npublic_key=" + toHex(client.keys.publicKey) +
                                  "\nallowed_ip=fd00::2/128\n"),
            0);
  ASSERT_EQ(client.device.uapiSet("private_key=" + toHex(client.keys.privateKey) +
                                  "\npublic_key=" + toHex(server.keys.publicKey) +
                                  "\nendpoint=[2001:db8::1]:51820\nallowed_ip=::/0\n"),
            0);
  ASSERT_TRUE(server.device.up());
  ASSERT_TRUE(client.device.up());
  auto inner = [](const char* text) { return IpAddress::parse(text).value(); };
  auto packet = ipv6Packet(inner("fd00::2"), inner("fd00::1"), 77);
  ByteView view(packet);
  client.device.sendPackets(std::span(&view, 1));
  network.deliverAll();
  ASSERT_EQ(server.sink.packets.size(), 1u);
  EXPECT_EQ(server.sink.packets[0], packet);
  EXPECT_NE(server.device.uapiGet().find("endpoint=[2001:db8::2]:40000"), std::string::npos);

  // fd00::3 is outside the /128 the server allows this client, so the packet is dropped although
  // it decrypts correctly.
  auto spoofed = ipv6Packet(inner("fd00::3"), inner("fd00::1"), 10);
  ByteView spoofedView(spoofed);
  client.device.sendPackets(std::span(&spoofedView, 1));
  network.deliverAll();
  EXPECT_EQ(server.sink.packets.size(), 1u);
}

TEST(Device, HandshakeInitiationReplayIsIgnored) {
  FakeClock clock;
  MemoryNetwork network;
  Node server(network, clock, IpAddress::v4({192, 0, 2, 1}));
  Node client(network, clock, IpAddress::v4({192, 0, 2, 2}));
  ASSERT_EQ(server.device.uapiSet("private_key=" + toHex(server.keys.privateKey) +
                                  "\nlisten_port=51820\npublic_key=" + toHex(client.keys.publicKey) +
                                  "\nallowed_ip=10.0.0.2/32\n"),
            0);
  ASSERT_EQ(client.device.uapiSet("private_key=" + toHex(client.keys.privateKey) +
                                  "\npublic_key=" + toHex(server.keys.publicKey) +
                                  "\nendpoint=192.0.2.1:51820\nallowed_ip=0.0.0.0/0\n"),
            0);
  ASSERT_TRUE(server.device.up());
  ASSERT_TRUE(client.device.up());
  // Nothing is delivered by the network, so the test decides when the server sees the initiation
  // and how often.
  network.drop = [](const WireDatagram&) { return true; };
  auto packet = ipv4Packet({10, 0, 0, 2}, {10, 0, 0, 1}, 10);
  ByteView view(packet);
  client.device.sendPackets(std::span(&view, 1));
  ASSERT_EQ(network.tap.size(), 1u);
  // A copy, because the tap grows when the server answers and the datagram below must keep
  // pointing at valid bytes.
  WireDatagram initiation = network.tap[0];
  Datagram in{initiation.from, initiation.bytes};
  server.device.receiveDatagrams(std::span(&in, 1));
  EXPECT_EQ(network.tap.size(), 2u);  // a response
  // The pause gets past the server's flood guard, so the repeated timestamp is what causes the
  // refusal.
  clock.advance(1s);
  server.device.receiveDatagrams(std::span(&in, 1));
  EXPECT_EQ(network.tap.size(), 2u);  // the same timestamp again: no second response
}

}  // namespace
}  // namespace velmo::wg
