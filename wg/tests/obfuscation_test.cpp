#include "wg/obfuscation.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "wg/noise.hpp"
#include "wg/tests/memory_network.hpp"
#include "wg/tests/test_util.hpp"

namespace velmo::wg {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::ipv4Packet;
using testing::MemoryNetwork;
using testing::MemorySink;
using testing::MemoryTransport;
using testing::WireDatagram;

TEST(HeaderRange, ParsesSingleValuesAndRanges) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t low, high;
  } cases[] = {
      {"1", true, 1, 1},     {"100-200", true, 100, 200}, {"4294967295", true, 0xFFFFFFFF, 0xFFFFFFFF},
      {"5-5", true, 5, 5},   {"200-100", false, 0, 0},    {"-200", false, 0, 0},
      {"100-", false, 0, 0}, {"", false, 0, 0},           {"4294967296", false, 0, 0},
      {" 1", false, 0, 0},   {"1-2-3", false, 0, 0},      {"0x10", false, 0, 0}};
  for (const auto& c : cases) {
    auto range = HeaderRange::parse(c.text);
    ASSERT_EQ(range.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(range->low, c.low) << c.text;
      EXPECT_EQ(range->high, c.high) << c.text;
    }
  }
}

TEST(HeaderRange, DrawsStayInsideTheRangeAndReachBothEnds) {
  HeaderRange range{10, 12};
  std::set<uint32_t> seen;
  for (int i = 0; i < 300; ++i) {
    uint32_t v = range.draw();
    ASSERT_TRUE(range.contains(v));
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST(SignaturePacket, BuildsTheTagsInOrder) {
  auto packet = SignaturePacket::parse("<b 0xc70000000108><r 4><t>").value();
  ASSERT_TRUE(packet.has_value());
  auto bytes = packet->generate(0x01020304);
  ASSERT_EQ(bytes.size(), 14u);
  EXPECT_EQ(toHex(std::span(bytes).first(6)), "c70000000108");
  EXPECT_EQ(toHex(std::span(bytes).last(4)), "01020304");  // Unix seconds, big-endian

  auto text = SignaturePacket::parse("<rc 40><rd 20>").value();
  auto generated = text->generate(0);
  ASSERT_EQ(generated.size(), 60u);
  for (size_t i = 0; i < 40; ++i) EXPECT_TRUE(std::isalpha(generated[i])) << i;
  for (size_t i = 40; i < 60; ++i) EXPECT_TRUE(std::isdigit(generated[i])) << i;
}

TEST(SignaturePacket, ParserTable) {
  struct Case {
    const char* text;
    bool ok;
    bool set;
  } cases[] = {
      {"<b 0x0a0b><r 16><t>", true, true},
      {"<b 0A0B>", true, true},
      {"<r 0>", true, true},
      {"", true, false},
      {"no tags at all", true, false},
      {"<b 0x0a0>", false, false},
      {"<b 0x>", false, false},
      {"<b>", false, false},
      {"<r x>", false, false},
      {"<r>", false, false},
      {"<c>", false, false},
      {"<wt 10>", false, false},
      {"<>", false, false},
      {"< >", false, false},
      {"<b 0x01", false, false},
      {"<r 70000>", false, false},
      {"<r 40000><r 40000>", false, false},
  };
  for (const auto& c : cases) {
    auto parsed = SignaturePacket::parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(parsed->has_value(), c.set) << c.text;
    }
  }
}

TEST(Classify, FindsEachKindByPrefixSizeAndHeaderRange) {
  Obfuscation o;
  o.prefix = {10, 20, 30, 8};
  o.header = {{{100, 200}, {300, 300}, {400, 410}, {500, 600}}};
  auto datagram = [](size_t prefix, size_t size, uint32_t type) {
    std::vector<uint8_t> d(prefix + size, 0xee);
    writeLe32(d.data() + prefix, type);
    return d;
  };
  struct Case {
    std::vector<uint8_t> bytes;
    std::optional<MessageKind> kind;
    size_t messageSize;
  } cases[] = {
      {datagram(10, 148, 150), MessageKind::initiation, 148},
      {datagram(10, 148, 99), std::nullopt, 0},  // wrong type, and 0xeeeeeeee at offset 8 is not transport
      {datagram(20, 92, 300), MessageKind::response, 92},
      {datagram(30, 64, 410), MessageKind::cookieReply, 64},
      {datagram(8, 32, 555), MessageKind::transport, 32},
      {datagram(8, 1000, 600), MessageKind::transport, 1000},
      {datagram(8, 31, 555), std::nullopt, 0},
      {datagram(0, 148, 1), std::nullopt, 0},  // plain WireGuard is not accepted by an obfuscated device
      {datagram(11, 148, 150), std::nullopt, 0},
      {datagram(0, 32, 555), MessageKind::transport, 32},  // an old sender's keepalive without S4
      {datagram(0, 33, 555), std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto classified = classify(o, c.bytes);
    ASSERT_EQ(classified.has_value(), c.kind.has_value()) << c.bytes.size();
    if (!c.kind) continue;
    EXPECT_EQ(classified->kind, *c.kind);
    EXPECT_EQ(classified->message.size(), c.messageSize);
  }
}

TEST(Junk, SizesStayWithinTheBoundsAndCountIsExact) {
  Obfuscation o;
  o.junkCount = 50;
  o.junkMin = 40;
  o.junkMax = 70;
  auto junk = makeJunk(o);
  ASSERT_EQ(junk.size(), 50u);
  for (const auto& j : junk) {
    EXPECT_GE(j.size(), 40u);
    EXPECT_LE(j.size(), 70u);
  }
  o.junkMax = 0;
  EXPECT_TRUE(makeJunk(o).empty());
}

// Our client against our server with every obfuscation key set.
const std::string fullObfuscation =
    "jc=5\njmin=40\njmax=70\ns1=33\ns2=77\ns3=21\ns4=9\nh1=1020304050-1020304150\nh2=1520304050-1520304099\n"
    "h3=2020304050\nh4=2520304050-2520309999\ni1=<b 0xc70000000108><r 4><t>\ni2=<rc 8>\ni3=<rd 5>\n"
    "i4=<b 0xdeadbeef>\ni5=<r 30><t>\n";

struct AwgPair {
  AwgPair(const std::string& serverObfuscation, const std::string& clientObfuscation) {
    server.device = &serverDevice;
    client.device = &clientDevice;
    auto sk = generateKeyPair().value(), ck = generateKeyPair().value();
    EXPECT_EQ(serverDevice.uapiSet("private_key=" + toHex(sk.privateKey) + "\nlisten_port=51820\n" +
                                   serverObfuscation + "public_key=" + toHex(ck.publicKey) +
                                   "\nallowed_ip=10.0.0.2/32\n"),
              0);
    EXPECT_EQ(clientDevice.uapiSet("private_key=" + toHex(ck.privateKey) + "\n" + clientObfuscation +
                                   "public_key=" + toHex(sk.publicKey) +
                                   "\nendpoint=192.0.2.1:51820\nallowed_ip=0.0.0.0/0\n"),
              0);
    EXPECT_TRUE(serverDevice.up());
    EXPECT_TRUE(clientDevice.up());
  }
  void clientSends() {
    auto packet = ipv4Packet({10, 0, 0, 2}, {10, 0, 0, 1}, 200);
    ByteView view(packet);
    clientDevice.sendPackets(std::span(&view, 1));
    network.deliverAll();
  }
  void serverSends() {
    auto packet = ipv4Packet({10, 0, 0, 1}, {10, 0, 0, 2}, 200);
    ByteView view(packet);
    serverDevice.sendPackets(std::span(&view, 1));
    network.deliverAll();
  }
  FakeClock clock;
  MemoryNetwork network;
  MemoryTransport server{network, IpAddress::v4({192, 0, 2, 1})},
      client{network, IpAddress::v4({192, 0, 2, 2})};
  MemorySink serverSink, clientSink;
  Device serverDevice{server, serverSink, clock}, clientDevice{client, clientSink, clock};
};

bool looksLikeWireGuard(const std::vector<uint8_t>& d) {
  return d.size() >= 4 && d[0] >= 1 && d[0] <= 4 && d[1] == 0 && d[2] == 0 && d[3] == 0;
}

TEST(AmneziaWg, EveryKeySetCarriesTrafficWithNoWireGuardHeaderOnTheWire) {
  AwgPair pair(fullObfuscation, fullObfuscation);
  pair.clientSends();
  pair.serverSends();
  ASSERT_EQ(pair.serverSink.packets.size(), 1u);
  ASSERT_EQ(pair.clientSink.packets.size(), 1u);

  const auto& tap = pair.network.tap;
  size_t junk = 0, initiations = 0, responses = 0, transports = 0;
  for (size_t i = 0; i < tap.size(); ++i) {
    const auto& d = tap[i].bytes;
    EXPECT_FALSE(looksLikeWireGuard(d)) << i;
    uint32_t at33 = d.size() >= 37 ? readLe32(d.data() + 33) : 0;
    uint32_t at77 = d.size() >= 81 ? readLe32(d.data() + 77) : 0;
    uint32_t at9 = d.size() >= 13 ? readLe32(d.data() + 9) : 0;
    if (d.size() == 33 + 148 && at33 >= 1020304050 && at33 <= 1020304150) {
      ++initiations;
    } else if (d.size() == 77 + 92 && at77 >= 1520304050 && at77 <= 1520304099) {
      ++responses;
    } else if (at9 >= 2520304050 && at9 <= 2520309999) {
      ++transports;
      EXPECT_EQ((d.size() - 9 - 32) % 16, 0u) << "transport padding";
    } else if (i == 0) {
      EXPECT_EQ(toHex(std::span(d).first(6)), "c70000000108");
      EXPECT_EQ(d.size(), 14u);
    } else if (i >= 1 && i <= 4) {
      // i2..i5: 8 letters, 5 digits, 4 fixed bytes, 30 random + 4 time
      const size_t sizes[] = {8, 5, 4, 34};
      EXPECT_EQ(d.size(), sizes[i - 1]) << i;
    } else {
      ++junk;
      EXPECT_GE(d.size(), 40u);
      EXPECT_LE(d.size(), 70u);
    }
  }
  EXPECT_EQ(initiations, 1u);
  EXPECT_EQ(responses, 1u);
  EXPECT_EQ(junk, 5u);
  EXPECT_GE(transports, 2u);  // the staged packet confirms the keys, then the answer
}

TEST(AmneziaWg, MismatchedParametersNeverCompleteAHandshake) {
  // A transport-only mismatch (s4) lets the initiator finish its half, but the responder never gets the
  // confirmation, so no session carries data; the others stop the handshake itself.
  const std::string mismatches[] = {
      "",  // plain WireGuard against AWG
      "s1=34\ns2=77\ns3=21\ns4=9\nh1=1020304050-1020304150\nh2=1520304050-1520304099\nh3=2020304050\nh4="
      "2520304050-2520309999\n",
      "s1=33\ns2=76\ns3=21\ns4=9\nh1=1020304050-1020304150\nh2=1520304050-1520304099\nh3=2020304050\nh4="
      "2520304050-2520309999\n",
      "s1=33\ns2=77\ns3=21\ns4=9\nh1=1020304151-1020304250\nh2=1520304050-1520304099\nh3=2020304050\nh4="
      "2520304050-2520309999\n",
      "s1=33\ns2=77\ns3=21\ns4=9\nh1=1020304050-1020304150\nh2=1520304100\nh3=2020304050\nh4=2520304050-"
      "2520309999\n",
      "s1=33\ns2=77\ns3=21\ns4=10\nh1=1020304050-1020304150\nh2=1520304050-1520304099\nh3=2020304050\nh4="
      "2520304050-2520309999\n",
  };
  for (const auto& clientSide : mismatches) {
    AwgPair pair(fullObfuscation, clientSide);
    pair.clientSends();
    for (int i = 0; i < 4; ++i) {
      pair.clock.advance(5400ms);
      pair.clientDevice.processTimers();
      pair.serverDevice.processTimers();
      pair.network.deliverAll();
    }
    EXPECT_TRUE(pair.serverSink.packets.empty()) << clientSide;
    if (clientSide.find("s4=10") == std::string::npos) {
      EXPECT_NE(pair.clientDevice.uapiGet().find("last_handshake_time_sec=0\n"), std::string::npos)
          << clientSide;
    }
    EXPECT_NE(pair.serverDevice.uapiGet().find("last_handshake_time_sec=0\n"), std::string::npos)
        << clientSide;
  }
}

}  // namespace
}  // namespace velmo::wg
