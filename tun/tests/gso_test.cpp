/*
 * Feeds packets with a virtio-net header to segmentCount and splitPacket and checks the output for
 * TCP and UDP over IPv4 and IPv6. TCP super packets and output buffers come from the shared
 * builders, UDP ones are built here, and checksums are judged by the builders' reference sum
 * rather than by the code under test. Other cases break a header field or shrink the room for
 * output and expect a failure. The last two cover a packet that only needs its checksum completed,
 * and internetChecksum itself.
 */
#include "tun/gso.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "tun/tests/packet_builders.hpp"

namespace velmo::tun {
namespace {

using namespace testing;

class TcpSegmentation : public ::testing::TestWithParam<bool> {};

TEST_P(TcpSegmentation, SplitsLikeTheKernelWould) {
  const bool v6 = GetParam();
  // Four flags with three fates: ACK belongs on each segment, CWR on the first alone, PSH and FIN
  // on the last alone.
  constexpr uint8_t kFlags = 0x80 | 0x10 | 0x08 | 0x01;  // CWR, ACK, PSH, FIN
  auto super = tcpSuperPacket(v6, 3000, 1300, kFlags);
  ASSERT_EQ(segmentCount(super.header, super.bytes), 3u);
  Buffers out(3);
  auto count = splitPacket(super.header, super.bytes, out.views, out.sizes);
  ASSERT_TRUE(count.has_value()) << count.error().text();
  ASSERT_EQ(*count, 3u);

  const size_t headers = (v6 ? 40 : 20) + 32;
  const size_t tcp = v6 ? 40 : 20;
  // 3000 bytes in pieces of 1300 leave 400 for the last segment; offset below tracks where each
  // piece starts in the original payload.
  const size_t payloads[] = {1300, 1300, 400};
  size_t offset = 0;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto segment = out.packet(i);
    ASSERT_EQ(segment.size(), headers + payloads[i]);
    if (v6) {
      EXPECT_EQ(u16(segment, 4), segment.size() - 40);
    } else {
      EXPECT_EQ(u16(segment, 2), segment.size());
      // The id goes up by one per segment and wraps: 0xfffe, 0xffff, 0x0000. Without the cast the
      // third expected value would be 0x10000.
      EXPECT_EQ(u16(segment, 4), static_cast<uint16_t>(kIpId + i));
      EXPECT_EQ(referenceFold(referenceSum(segment.first(20))), 0xffff) << "IPv4 header checksum";
    }
    EXPECT_EQ(u32(segment, tcp + 4), static_cast<uint32_t>(kSequence + offset));
    // Gives 0x90, 0x10 and 0x19 for the three segments.
    const uint8_t expectedFlags = static_cast<uint8_t>((i == 0 ? 0x80 : 0) | 0x10 | (i == 2 ? 0x09 : 0));
    EXPECT_EQ(segment[tcp + 13], expectedFlags);
    EXPECT_TRUE(transportChecksumValid(segment, v6, 6));
    EXPECT_TRUE(std::equal(segment.begin() + static_cast<long>(headers), segment.end(),
                           super.bytes.begin() + static_cast<long>(headers + offset)));
    offset += payloads[i];
  }
}

TEST_P(TcpSegmentation, RefusesWhatDoesNotFit) {
  const bool v6 = GetParam();
  auto super = tcpSuperPacket(v6, 3000, 1300, 0x10);
  Buffers two(2);
  EXPECT_FALSE(splitPacket(super.header, super.bytes, two.views, two.sizes).has_value());
  // Enough buffers this time, but a full segment takes 1352 bytes over IPv4 and 1372 over IPv6.
  Buffers small(3, 1000);
  EXPECT_FALSE(splitPacket(super.header, super.bytes, small.views, small.sizes).has_value());
}

INSTANTIATE_TEST_SUITE_P(Families, TcpSegmentation, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "IPv6" : "IPv4"; });

TEST(TcpSegmentation, MalformedHeadersFailInsteadOfReadingPastThePacket) {
  auto base = tcpSuperPacket(false, 3000, 1300, 0x10);
  // Each case breaks one thing in a valid IPv4 packet with a 20-byte IP and a 32-byte TCP header.
  // Hence 40 bytes cut the TCP header short, 52 hold both headers and no payload, and a TCP start
  // of 24 disagrees with the IP header's own length.
  const struct {
    const char* label;
    void (*mutate)(SuperPacket&);
  } cases[] = {
      {"gso size 0", [](SuperPacket& p) { p.header.gsoSize = 0; }},
      {"IPv6 type on IPv4", [](SuperPacket& p) { p.header.gsoType = VirtioNetHeader::kGsoTcpV6; }},
      {"UDP segmentation", [](SuperPacket& p) { p.header.gsoType = 3; }},
      {"TCP start beyond the packet", [](SuperPacket& p) { p.header.checksumStart = 60000; }},
      {"TCP start not after the IP header", [](SuperPacket& p) { p.header.checksumStart = 24; }},
      {"not TCP", [](SuperPacket& p) { p.bytes[9] = 17; }},
      {"TCP header longer than the packet", [](SuperPacket& p) { p.bytes.resize(40); }},
      {"no payload", [](SuperPacket& p) { p.bytes.resize(52); }},
      {"empty", [](SuperPacket& p) { p.bytes.clear(); }},
  };
  for (const auto& c : cases) {
    SuperPacket packet = base;
    c.mutate(packet);
    // Far more room than the three segments of the base packet need, so a refusal cannot be put
    // down to missing buffers.
    Buffers out(64);
    EXPECT_FALSE(segmentCount(packet.header, packet.bytes).has_value()) << c.label;
    EXPECT_FALSE(splitPacket(packet.header, packet.bytes, out.views, out.sizes).has_value()) << c.label;
  }
}

// A run of UDP datagrams as a socket with UDP_SEGMENT hands it over: one header, one long payload.
SuperPacket udpSuperPacket(bool v6, size_t payload, uint16_t gsoSize) {
  const size_t ipLength = v6 ? 40 : 20;
  // The IP and UDP lengths and the checksums stay zero here, so the right values in the datagrams
  // can only come from the split.
  std::vector<uint8_t> p(ipLength + 8 + payload);
  if (v6) {
    p[0] = 0x60, p[6] = 17, p[7] = 64;
    for (size_t i = 0; i < 32; ++i) p[8 + i] = static_cast<uint8_t>(0x20 + i);
  } else {
    p[0] = 0x45, p[4] = 0x12, p[5] = 0x34, p[8] = 64, p[9] = 17;
    const uint8_t addresses[] = {10, 78, 0, 1, 10, 78, 0, 2};
    std::copy(std::begin(addresses), std::end(addresses), p.begin() + 12);
  }
  p[ipLength] = 0xc3, p[ipLength + 1] = 0x50, p[ipLength + 2] = 0x01, p[ipLength + 3] = 0xbb;
  // The i / 256 term shifts the pattern every 256 bytes, where i * 13 alone would repeat, so a
  // piece copied from a wrong offset shows.
  for (size_t i = 0; i < payload; ++i) p[ipLength + 8 + i] = static_cast<uint8_t>(i * 13 + i / 256);
  VirtioNetHeader header;
  header.flags = VirtioNetHeader::kNeedsChecksum;
  header.gsoType = VirtioNetHeader::kGsoUdpL4;
  header.headerLength = static_cast<uint16_t>(ipLength + 8);
  header.gsoSize = gsoSize;
  header.checksumStart = static_cast<uint16_t>(ipLength);
  header.checksumOffset = 6;
  return {v6, std::move(p), header};
}

class UdpSegmentation : public ::testing::TestWithParam<bool> {};

TEST_P(UdpSegmentation, SplitsIntoDatagramsOfTheSegmentSize) {
  const bool v6 = GetParam();
  auto super = udpSuperPacket(v6, 2500, 1000);
  ASSERT_EQ(segmentCount(super.header, super.bytes), 3u);
  Buffers out(3);
  ASSERT_EQ(splitPacket(super.header, super.bytes, out.views, out.sizes), 3u);
  const size_t udp = v6 ? 40 : 20;
  // 2500 bytes at 1000 each: the last datagram carries the remaining 500, and its own length
  // fields must say so.
  const size_t payloads[] = {1000, 1000, 500};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto datagram = out.packet(i);
    ASSERT_EQ(datagram.size(), udp + 8 + payloads[i]);
    EXPECT_EQ(u16(datagram, udp + 4), 8 + payloads[i]);
    if (v6) {
      EXPECT_EQ(u16(datagram, 4), datagram.size() - 40);
    } else {
      EXPECT_EQ(u16(datagram, 2), datagram.size());
      EXPECT_EQ(u16(datagram, 4), 0x1234 + i);
      EXPECT_EQ(referenceFold(referenceSum(datagram.first(20))), 0xffff);
    }
    EXPECT_NE(u16(datagram, udp + 6), 0) << "a zero UDP checksum means none";
    EXPECT_TRUE(transportChecksumValid(datagram, v6, 17));
    EXPECT_TRUE(std::equal(datagram.begin() + static_cast<long>(udp) + 8, datagram.end(),
                           super.bytes.begin() + static_cast<long>(udp + 8 + i * 1000)));
  }
}

INSTANTIATE_TEST_SUITE_P(Families, UdpSegmentation, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "IPv6" : "IPv4"; });

TEST(UdpSegmentation, RefusesUdpSegmentationOfTcp) {
  auto tcp = tcpSuperPacket(false, 3000, 1300, 0x10);
  tcp.header.gsoType = VirtioNetHeader::kGsoUdpL4;
  EXPECT_FALSE(segmentCount(tcp.header, tcp.bytes).has_value());
}

TEST(PartialChecksum, IsCompletedOverPseudoHeaderSum) {
  // A UDP/IPv4 packet as the kernel leaves it: the checksum field holds the folded pseudo-header sum.
  std::vector<uint8_t> p(20 + 8 + 333);
  p[0] = 0x45, p[2] = static_cast<uint8_t>(p.size() >> 8), p[3] = static_cast<uint8_t>(p.size()), p[8] = 64,
  p[9] = 17;
  const uint8_t addresses[] = {192, 0, 2, 1, 198, 51, 100, 9};
  std::copy(std::begin(addresses), std::end(addresses), p.begin() + 12);
  p[20] = 0x30, p[21] = 0x39, p[22] = 0x00, p[23] = 0x35;
  p[24] = static_cast<uint8_t>((p.size() - 20) >> 8), p[25] = static_cast<uint8_t>(p.size() - 20);
  for (size_t i = 28; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i);
  // Addresses, protocol 17 and the UDP length of 341, folded but not inverted. The odd length also
  // makes the checksum deal with a last byte that has no partner.
  const uint16_t pseudo =
      referenceFold(referenceSum(std::span(p).subspan(12, 8)) + 17 + static_cast<uint32_t>(p.size() - 20));
  p[26] = static_cast<uint8_t>(pseudo >> 8), p[27] = static_cast<uint8_t>(pseudo);

  VirtioNetHeader header;
  // gsoType keeps its default, so the packet is expected back whole, as a single output with its
  // checksum filled in.
  header.flags = VirtioNetHeader::kNeedsChecksum;
  header.checksumStart = 20;
  header.checksumOffset = 6;
  Buffers out(1);
  ASSERT_EQ(splitPacket(header, p, out.views, out.sizes), 1u);
  EXPECT_TRUE(transportChecksumValid(out.packet(0), false, 17));

  // Byte 20 + 400 lies beyond the 361 bytes of the packet, so there is no checksum field to write.
  header.checksumOffset = 400;
  EXPECT_FALSE(splitPacket(header, p, out.views, out.sizes).has_value());
}

TEST(InternetChecksum, MatchesWordByWordSumForEveryLengthAndAlignment) {
  std::vector<uint8_t> data(300);
  std::iota(data.begin(), data.end(), uint8_t{0x5a});
  // Starts 0 to 3 vary the alignment, and steps of 37 from 0 to 296 alternate even and odd lengths
  // and include the empty slice.
  for (size_t start = 0; start < 4; ++start) {
    for (size_t length = 0; length + start <= data.size(); length += 37) {
      const auto slice = std::span(data).subspan(start, length);
      EXPECT_EQ(internetChecksum(slice, 0x1234),
                static_cast<uint16_t>(~referenceFold(referenceSum(slice) + 0x1234)));
    }
  }
}

}  // namespace
}  // namespace velmo::tun
