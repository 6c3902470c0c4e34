// Wire forms of VLESS, its UDP framing and XUDP, against the byte layouts the servers use.
#include <gtest/gtest.h>

#include "common/hex.hpp"
#include "proxycore/vless/mux_frame.hpp"
#include "proxycore/vless/request_header.hpp"
#include "proxycore/vless/udp_framing.hpp"
#include "proxycore/vless/vless_client.hpp"

namespace velmo::proxycore::vless {
namespace {

// Both constants spell the same 16 bytes, so the tests can compare encoded headers with plain hex.
// The parse result is dereferenced unchecked during static initialisation, before any test runs,
// so the literal must stay a valid id.
const UserId kUser = *UserId::parse("b831381d-6324-4d53-ad4f-8cda48b30811");
const std::string kUserHex = "b831381d63244d53ad4f8cda48b30811";

// Unwraps the result without a check, so pass only well-formed hex, two digits to a byte.
std::vector<uint8_t> bytes(std::string_view hex) { return *fromHex(hex); }

TEST(UserIdTest, ParsesTheTextForms) {
  struct Case {
    std::string text;
    std::string expected;  // hex, or empty for an error
  };
  // Hyphens are optional one by one: the fourth form keeps just two of them. The 31 digits are one
  // short of a whole id, and 37 characters are one more than the hyphenated form has. The last two
  // inputs are exactly 36 characters long, so they must fail on their content, a non-hex "g" and a
  // doubled hyphen, and not on their length.
  const Case cases[] = {
      {"b831381d-6324-4d53-ad4f-8cda48b30811", kUserHex},
      {"B831381D-6324-4D53-AD4F-8CDA48B30811", kUserHex},
      {"b831381d63244d53ad4f8cda48b30811", kUserHex},
      {"b831381d-63244d53ad4f-8cda48b30811", kUserHex},
      {"velmo", "c04b97a75baa529490fa495c767e6c9d"},  // name-based: SHA-1, version 5 and variant bits
      {"", ""},
      {std::string(31, 'a'), ""},
      {std::string(37, 'a'), ""},
      {"b831381d-6324-4d53-ad4f-8cda48b3081g", ""},
      {"b831381d--6324-4d53-ad4f-8cda48b3081", ""},
  };
  for (const auto& c : cases) {
    auto id = UserId::parse(c.text);
    if (c.expected.empty()) {
      EXPECT_FALSE(id) << c.text;
    } else {
      // ASSERT leaves the test here on a failed parse, because the next check dereferences the id.
      ASSERT_TRUE(id) << c.text << ": " << id.error().text();
      EXPECT_EQ(toHex(id->bytes()), c.expected) << c.text;
    }
  }
  // Text output is the lowercase hyphenated form, whichever form was parsed.
  EXPECT_EQ(kUser.toString(), "b831381d-6324-4d53-ad4f-8cda48b30811");
}

TEST(RequestHeaderTest, EncodesTheWorkedExamples) {
  // On the wire come version 00, the 16 id bytes, the addons length, the addons, the command, the
  // port, the address type and the address. The length 0x12 is 18: tag 0a, length 0x10 and the 16
  // characters of the flow. The port goes high byte first (01bb is 443), and the domain has its
  // own length byte, 0b for 11.
  RequestHeader vision{kUser, std::string(kVisionFlow), Command::tcp,
                       Destination::domain("example.com", 443)};
  EXPECT_EQ(toHex(*encodeRequestHeader(vision)),
            "00" + kUserHex + "12" + "0a10" +
                toHex(std::span(reinterpret_cast<const uint8_t*>("xtls-rprx-vision"), 16)) + "01" + "01bb" +
                "02" + "0b" + "6578616d706c652e636f6d");
  // Without a flow the addons shrink to a zero length byte: 1 + 16 + 1 + 1 + 2 + 1 + 1 + 11 = 34
  // bytes, 18 fewer than the Vision header above.
  RequestHeader plain{kUser, "", Command::tcp, Destination::domain("example.com", 443)};
  EXPECT_EQ(encodeRequestHeader(plain)->size(), 34u);
  RequestHeader dns{kUser, "", Command::udp, Destination::ip(*IpAddress::parse("1.1.1.1"), 53)};
  EXPECT_EQ(toHex(*encodeRequestHeader(dns)), "00" + kUserHex + "00" + "02" + "0035" + "01" + "01010101");
  // A Mux header ends at its command byte, with neither port nor address behind it.
  RequestHeader mux{kUser, "", Command::mux, std::nullopt};
  EXPECT_EQ(toHex(*encodeRequestHeader(mux)), "00" + kUserHex + "00" + "03");
  // Address types are 01 for IPv4, 02 for a domain and 03 for IPv6. The two IP forms have a fixed
  // size and so carry no length byte.
  RequestHeader v6{kUser, "", Command::tcp, Destination::ip(*IpAddress::parse("2001:db8::1"), 8443)};
  EXPECT_EQ(toHex(*encodeRequestHeader(v6)),
            "00" + kUserHex + "00" + "01" + "20fb" + "03" + "20010db8000000000000000000000001");
}

TEST(RequestHeaderTest, DecodesWhatItEncodesAtEveryCut) {
  const RequestHeader headers[] = {
      {kUser, std::string(kVisionFlow), Command::tcp, Destination::domain("example.com", 443)},
      {kUser, "", Command::udp, Destination::ip(*IpAddress::parse("1.1.1.1"), 53)},
      {kUser, "", Command::tcp, Destination::ip(*IpAddress::parse("2001:db8::1"), 80)},
      {kUser, std::string(kVisionFlow), Command::mux, std::nullopt},
  };
  for (const auto& header : headers) {
    auto wire = *encodeRequestHeader(header);
    wire.push_back(0x42);  // payload
    // With the payload byte added, the header is wire.size() - 1 bytes long, so the cuts run from
    // 0 to one byte short of the whole header. The Mux header with its flow has 37 bytes, for
    // example, and is cut at 0 to 36.
    for (size_t cut = 0; cut + 1 < wire.size(); ++cut) {
      auto partial = decodeRequestHeader(std::span(wire).first(cut));
      // The outer result must succeed and the inner optional must be empty: a short read is a
      // reason to wait, not an error.
      ASSERT_TRUE(partial) << cut;
      EXPECT_FALSE(*partial) << "decoded from " << cut << " bytes";
    }
    auto decoded = decodeRequestHeader(wire);
    ASSERT_TRUE(decoded && *decoded);
    EXPECT_EQ((*decoded)->header, header);
    // The reported size leaves out the payload byte, so a caller can slice the payload off at that
    // offset.
    EXPECT_EQ((*decoded)->size, wire.size() - 1);
  }
}

TEST(RequestHeaderTest, RefusesHostileHeaders) {
  const std::string prefix = "00" + kUserHex + "00";
  struct Case {
    std::string name, hex, error;
  };
  // Each header is wrong in a way that further bytes cannot mend, so the decoder has to return an
  // error and not ask for more. In the last case the addons are declared as two bytes, 0a 05,
  // which promise a five-byte field that the declared length has no room for.
  const Case cases[] = {
      {"wrong version", "01" + kUserHex + "000101bb0101020304", "invalid request version 1"},
      {"reverse command", prefix + "04", "unsupported command 4"},
      {"unknown command", prefix + "09", "unsupported command 9"},
      {"unknown address type", prefix + "0101bb07", "unknown address type 7"},
      {"empty domain", prefix + "0101bb0200", "empty domain name"},
      {"domain with a slash", prefix + "0101bb0203612f62", "characters outside"},
      {"addons cut short", "00" + kUserHex + "020a05" + "0101bb0101020304", "bad request addons"},
  };
  for (const auto& c : cases) {
    auto decoded = decodeRequestHeader(bytes(c.hex));
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_NE(decoded.error().text().find(c.error), std::string::npos)
        << c.name << ": " << decoded.error().text();
  }
}

TEST(RequestHeaderTest, ReadsADomainThatIsAnIpLiteralAsTheIp) {
  auto decoded =
      decodeRequestHeader(bytes("00" + kUserHex + "00" + "01" + "0050" + "02" + "08" + "31302e302e302e31"));
  ASSERT_TRUE(decoded && *decoded);
  EXPECT_EQ((*decoded)->header.destination, Destination::ip(*IpAddress::parse("10.0.0.1"), 80));
}

TEST(ResponseHeaderTest, SkipsAddonsAndRefusesOtherVersions) {
  EXPECT_EQ(encodeResponseHeader(), (std::vector<uint8_t>{0, 0}));
  // The size is 2 plus the addons length, here 2 + 0 and then 2 + 2. The trailing ff is payload
  // and is not counted.
  EXPECT_EQ(**decodeResponseHeader(bytes("0000ff")), 2u);
  EXPECT_EQ(**decodeResponseHeader(bytes("0002aabbff")), 4u);
  // One star unwraps the result and finds an empty optional, meaning "wait". The version 1 check
  // below has no star, because there the result itself is the error.
  EXPECT_FALSE(*decodeResponseHeader(bytes("0002aa")));
  EXPECT_FALSE(*decodeResponseHeader({}));
  EXPECT_FALSE(decodeResponseHeader(bytes("0100")));
}

TEST(UdpFramingTest, FramesAndSplitsDatagrams) {
  std::vector<uint8_t> wire;
  const std::vector<uint8_t> query(40, 0xAB);
  EXPECT_TRUE(appendUdpPacket(wire, query));
  // Empty and oversized datagrams are refused and must leave the buffer as it was, or the reader
  // below would not find just the two accepted packets.
  EXPECT_FALSE(appendUdpPacket(wire, {}));
  EXPECT_FALSE(appendUdpPacket(wire, std::vector<uint8_t>(kMaxClientUdpPayload + 1)));
  EXPECT_TRUE(appendUdpPacket(wire, std::vector<uint8_t>(kMaxClientUdpPayload)));
  EXPECT_EQ(toHex(std::span(wire).first(3)), "0028ab");

  UdpPacketReader reader;
  // Feeding seven bytes at a time makes the reader join packets across appends: the first one, 2 +
  // 40 bytes, takes six pieces.
  for (size_t i = 0; i < wire.size(); i += 7)
    reader.append(std::span(wire).subspan(i, std::min<size_t>(7, wire.size() - i)));
  EXPECT_EQ(reader.next(), query);
  EXPECT_EQ(reader.next()->size(), kMaxClientUdpPayload);
  EXPECT_FALSE(reader.next());
  EXPECT_FALSE(reader.hasPartialPacket());
  reader.append(bytes("00000003aa"));  // an empty datagram is skipped, the next is cut off
  EXPECT_FALSE(reader.next());
  EXPECT_TRUE(reader.hasPartialPacket());
}

TEST(XudpTest, EncodesTheWorkedExamples) {
  const std::vector<uint8_t> query(40, 0x11);
  const XudpGlobalId id{1, 2, 3, 4, 5, 6, 7, 8};
  const auto dns = Destination::ip(*IpAddress::parse("1.1.1.1"), 53);
  // The first packet's metadata is 0x14 = 20 bytes: session id 2, status 1, option 1, network 1,
  // port 2, address type 1, address 4 and global id 8. Later packets change the status from 01 to
  // 02 and drop the global id, which leaves 12. The payload length, 0x28 for 40, stands outside
  // the metadata.
  const auto first = *encodeXudpNew(dns, id, query);
  const auto later = *encodeXudpPacket(dns, query);
  EXPECT_EQ(toHex(std::span(first).first(2 + 20 + 2)),
            "0014"
            "0000010102003501010101010102030405060708"
            "0028");
  EXPECT_EQ(toHex(std::span(later).first(2 + 12 + 2)),
            "000c"
            "000002010200350101010101"
            "0028");
  // An end frame has only the four fixed metadata bytes. Its option is 00, so no payload length
  // follows.
  EXPECT_EQ(toHex(encodeMuxEnd(0, false)), "000400000300");
  EXPECT_FALSE(encodeXudpPacket(dns, std::vector<uint8_t>(kMaxXudpPayload + 1)));
}

TEST(XudpTest, ReadsServerFramesWithAndWithoutSource) {
  MuxFrameReader reader;
  const auto source = Destination::ip(*IpAddress::parse("2001:db8::5"), 5353);
  auto answer = *encodeMuxUdpAnswer(0, source, bytes("cafe"));
  reader.append(answer);
  reader.append(
      bytes("0004"
            "00000201"
            "0002"
            "beef"));  // no source: servers that do not know it
  reader.append(
      bytes("0004"
            "00000400"));  // keep-alive
  reader.append(
      bytes("0004"
            "00000300"));
  // All four frames were queued before the first read, so next() must find each boundary itself
  // and return one frame per call, in order of arrival.
  auto first = reader.next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->destination, source);
  EXPECT_EQ((*first)->data, bytes("cafe"));
  auto second = reader.next();
  ASSERT_TRUE(second && *second);
  EXPECT_FALSE((*second)->destination);
  EXPECT_EQ((*second)->data, bytes("beef"));
  // Frames without data are still handed up, so the caller sees keep-alive and end through their
  // status.
  EXPECT_EQ((**reader.next()).status, MuxStatus::keepAlive);
  EXPECT_EQ((**reader.next()).status, MuxStatus::end);
  EXPECT_FALSE(*reader.next());
}

TEST(XudpTest, RefusesHostileFrames) {
  const char* cases[] = {
      "0003000001",  // metadata shorter than id, status and option
      "0201",        // metadata over 512 bytes
      "0004"
      "00000901",  // unknown status
      "0009"
      "0000010109003501010101",  // unknown network
      "0006"
      "000001010200",  // address cut off inside the metadata
  };
  for (const char* hex : cases) {
    MuxFrameReader reader;
    reader.append(bytes(hex));
    // The filler outlasts even the largest length claimed, 0x0201 = 513, so the reader cannot
    // answer that it needs more bytes. Only a real error makes the unstarred result false.
    reader.append(std::vector<uint8_t>(600));
    EXPECT_FALSE(reader.next()) << hex;
  }
}

TEST(UdpEncodingTest, FollowsTheServersRules) {
  struct Case {
    std::string flow;
    uint16_t port;
    std::optional<UdpEncoding> expected;  // nullopt: refused
  };
  // Under Vision the port decides only whether UDP is allowed: 443 is refused unless the flow is
  // the -udp443 name, and what passes uses XUDP. Without a flow, ports 53 and 443 use plain VLESS
  // UDP and 5000 uses XUDP. An unknown flow is refused even on port 53.
  const Case cases[] = {
      {"xtls-rprx-vision", 443, std::nullopt},
      {"xtls-rprx-vision", 53, UdpEncoding::xudp},
      {"xtls-rprx-vision", 5000, UdpEncoding::xudp},
      {"xtls-rprx-vision-udp443", 443, UdpEncoding::xudp},
      {"", 53, UdpEncoding::vlessUdp},
      {"", 443, UdpEncoding::vlessUdp},
      {"", 5000, UdpEncoding::xudp},
      {"xtls-rprx-direct", 53, std::nullopt},
  };
  for (const auto& c : cases) {
    auto encoding = chooseUdpEncoding(c.flow, c.port);
    if (!c.expected) {
      EXPECT_FALSE(encoding) << c.flow << " " << c.port;
    } else {
      ASSERT_TRUE(encoding) << c.flow << " " << c.port;
      EXPECT_EQ(*encoding, *c.expected) << c.flow << " " << c.port;
    }
  }
  EXPECT_EQ(chooseUdpEncoding("xtls-rprx-vision", 443).error().text(), "XTLS rejected UDP/443");
}

TEST(XudpTest, GlobalIdIsStablePerSource) {
  // The same source text must give the same id on each call, and a change in the port alone must
  // give another. The id must also differ from a default-built one.
  EXPECT_EQ(xudpGlobalId("udp:10.0.0.2:53000"), xudpGlobalId("udp:10.0.0.2:53000"));
  EXPECT_NE(xudpGlobalId("udp:10.0.0.2:53000"), xudpGlobalId("udp:10.0.0.2:53001"));
  EXPECT_NE(xudpGlobalId("udp:10.0.0.2:53000"), XudpGlobalId{});
}

}  // namespace
}  // namespace velmo::proxycore::vless
