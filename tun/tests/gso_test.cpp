#include "tun/gso.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace velmo::tun {
namespace {

// A plain 16-bit-word ones' complement sum, independent of the one under test.
uint32_t referenceSum(std::span<const uint8_t> data) {
  uint32_t sum = 0;
  for (size_t i = 0; i < data.size(); i += 2) {
    sum += static_cast<uint32_t>(data[i] << 8 | (i + 1 < data.size() ? data[i + 1] : 0));
  }
  return sum;
}
uint16_t referenceFold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}
uint16_t u16(std::span<const uint8_t> p, size_t at) { return static_cast<uint16_t>(p[at] << 8 | p[at + 1]); }
uint32_t u32(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint32_t>(u16(p, at)) << 16 | u16(p, at + 2);
}

// A transport checksum verifies when the sum over pseudo-header and segment folds to 0xffff.
bool transportChecksumValid(std::span<const uint8_t> packet, bool v6, uint8_t protocol) {
  const size_t ipLength = v6 ? 40 : static_cast<size_t>(packet[0] & 0x0f) * 4;
  const auto transport = packet.subspan(ipLength);
  uint32_t sum = v6 ? referenceSum(packet.subspan(8, 32)) : referenceSum(packet.subspan(12, 8));
  sum += protocol + static_cast<uint32_t>(transport.size()) + referenceSum(transport);
  return referenceFold(sum) == 0xffff;
}

struct SuperPacket {
  bool v6;
  std::vector<uint8_t> bytes;
  VirtioNetHeader header;
};

constexpr uint32_t kSequence = 0xfffff000;  // wraps within the packet
constexpr uint16_t kIpId = 0xfffe;          // wraps too

SuperPacket tcpSuperPacket(bool v6, size_t payload, uint16_t gsoSize, uint8_t flags) {
  const size_t ipLength = v6 ? 40 : 20;
  const size_t tcpLength = 32;  // with 12 bytes of options (timestamps)
  std::vector<uint8_t> p(ipLength + tcpLength + payload);
  if (v6) {
    p[0] = 0x60;
    p[4] = static_cast<uint8_t>((p.size() - 40) >> 8), p[5] = static_cast<uint8_t>(p.size() - 40);
    p[6] = 6, p[7] = 64;
    for (size_t i = 0; i < 32; ++i) p[8 + i] = static_cast<uint8_t>(0xa0 + i);
  } else {
    p[0] = 0x45;
    p[2] = static_cast<uint8_t>(p.size() >> 8), p[3] = static_cast<uint8_t>(p.size());
    p[4] = kIpId >> 8, p[5] = kIpId & 0xff, p[6] = 0x40;  // DF
    p[8] = 64, p[9] = 6;
    const uint8_t addresses[] = {10, 77, 0, 1, 10, 77, 0, 2};
    std::copy(std::begin(addresses), std::end(addresses), p.begin() + 12);
  }
  uint8_t* tcp = p.data() + ipLength;
  tcp[0] = 0x9c, tcp[1] = 0x40, tcp[2] = 0x14, tcp[3] = 0x51;
  tcp[4] = kSequence >> 24, tcp[5] = (kSequence >> 16) & 0xff, tcp[6] = (kSequence >> 8) & 0xff,
  tcp[7] = kSequence & 0xff;
  tcp[8] = 0x11, tcp[11] = 0x22;  // acknowledgement
  tcp[12] = (tcpLength / 4) << 4;
  tcp[13] = flags;
  tcp[14] = 0xff, tcp[15] = 0xff;                      // window
  tcp[16] = 0xde, tcp[17] = 0xad;                      // whatever the kernel left there is replaced
  for (size_t i = 20; i < tcpLength; ++i) tcp[i] = 1;  // options: NOPs
  for (size_t i = 0; i < payload; ++i) p[ipLength + tcpLength + i] = static_cast<uint8_t>(i * 7 + i / 251);
  VirtioNetHeader header;
  header.flags = VirtioNetHeader::kNeedsChecksum;
  header.gsoType = v6 ? VirtioNetHeader::kGsoTcpV6 : VirtioNetHeader::kGsoTcpV4;
  header.headerLength = static_cast<uint16_t>(ipLength + tcpLength);
  header.gsoSize = gsoSize;
  header.checksumStart = static_cast<uint16_t>(ipLength);
  header.checksumOffset = 16;
  return {v6, std::move(p), header};
}

struct Buffers {
  explicit Buffers(size_t count, size_t size = 2048)
      : storage(count, std::vector<uint8_t>(size)), sizes(count) {
    for (auto& buffer : storage) views.emplace_back(buffer);
  }
  std::vector<std::vector<uint8_t>> storage;
  std::vector<std::span<uint8_t>> views;
  std::vector<size_t> sizes;
  std::span<const uint8_t> packet(size_t i) const { return {storage[i].data(), sizes[i]}; }
};

class TcpSegmentation : public ::testing::TestWithParam<bool> {};

TEST_P(TcpSegmentation, SplitsLikeTheKernelWould) {
  const bool v6 = GetParam();
  constexpr uint8_t kFlags = 0x80 | 0x10 | 0x08 | 0x01;  // CWR, ACK, PSH, FIN
  auto super = tcpSuperPacket(v6, 3000, 1300, kFlags);
  ASSERT_EQ(segmentCount(super.header, super.bytes), 3u);
  Buffers out(3);
  auto count = splitPacket(super.header, super.bytes, out.views, out.sizes);
  ASSERT_TRUE(count.has_value()) << count.error().text();
  ASSERT_EQ(*count, 3u);

  const size_t headers = (v6 ? 40 : 20) + 32;
  const size_t tcp = v6 ? 40 : 20;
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
      EXPECT_EQ(u16(segment, 4), static_cast<uint16_t>(kIpId + i));
      EXPECT_EQ(referenceFold(referenceSum(segment.first(20))), 0xffff) << "IPv4 header checksum";
    }
    EXPECT_EQ(u32(segment, tcp + 4), static_cast<uint32_t>(kSequence + offset));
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
  Buffers small(3, 1000);
  EXPECT_FALSE(splitPacket(super.header, super.bytes, small.views, small.sizes).has_value());
}

INSTANTIATE_TEST_SUITE_P(Families, TcpSegmentation, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "IPv6" : "IPv4"; });

TEST(TcpSegmentation, MalformedHeadersFailInsteadOfReadingPastThePacket) {
  auto base = tcpSuperPacket(false, 3000, 1300, 0x10);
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
    Buffers out(64);
    EXPECT_FALSE(segmentCount(packet.header, packet.bytes).has_value()) << c.label;
    EXPECT_FALSE(splitPacket(packet.header, packet.bytes, out.views, out.sizes).has_value()) << c.label;
  }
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
  const uint16_t pseudo =
      referenceFold(referenceSum(std::span(p).subspan(12, 8)) + 17 + static_cast<uint32_t>(p.size() - 20));
  p[26] = static_cast<uint8_t>(pseudo >> 8), p[27] = static_cast<uint8_t>(pseudo);

  VirtioNetHeader header;
  header.flags = VirtioNetHeader::kNeedsChecksum;
  header.checksumStart = 20;
  header.checksumOffset = 6;
  Buffers out(1);
  ASSERT_EQ(splitPacket(header, p, out.views, out.sizes), 1u);
  EXPECT_TRUE(transportChecksumValid(out.packet(0), false, 17));

  header.checksumOffset = 400;
  EXPECT_FALSE(splitPacket(header, p, out.views, out.sizes).has_value());
}

TEST(InternetChecksum, MatchesWordByWordSumForEveryLengthAndAlignment) {
  std::vector<uint8_t> data(300);
  std::iota(data.begin(), data.end(), uint8_t{0x5a});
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
