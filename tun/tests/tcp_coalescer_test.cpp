/*
 * Splits super packets into segments, hands these to TcpCoalescer::coalesce and checks how many
 * writes come back and what they hold. The segments come from splitPacket, so these tests build on
 * the splitting side, and the first one closes the circle by splitting the joined packet again.
 * Segments and coalescer stay in named variables for the length of a test, because the writes
 * refer to the packets' bytes and to the coalescer's buffers.
 */
#include "tun/tcp_coalescer.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tun/tests/packet_builders.hpp"

namespace velmo::tun {
namespace {

using namespace testing;

constexpr uint8_t kAck = 0x10;
constexpr uint8_t kPsh = 0x08;
constexpr uint8_t kFin = 0x01;

// The segments that the kernel would send for `payload` bytes in pieces of `gsoSize`.
std::vector<std::vector<uint8_t>> segmentsOf(const SuperPacket& super) {
  const size_t count = segmentCount(super.header, super.bytes).value();
  Buffers out(count);
  std::vector<uint8_t> copy = super.bytes;
  EXPECT_EQ(splitPacket(super.header, copy, out.views, out.sizes), count);
  std::vector<std::vector<uint8_t>> segments;
  // Copied and cut to their real sizes, as out goes away on return.
  for (size_t i = 0; i < count; ++i) segments.emplace_back(out.packet(i).begin(), out.packet(i).end());
  return segments;
}

// The spans refer to the vectors passed in, which must outlive them.
std::vector<std::span<const uint8_t>> views(const std::vector<std::vector<uint8_t>>& packets) {
  return {packets.begin(), packets.end()};
}

VirtioNetHeader headerOf(const OffloadWrite& write) { return VirtioNetHeader::read(write.header); }

class TcpCoalescing : public ::testing::TestWithParam<bool> {};

TEST_P(TcpCoalescing, JoinsTheKernelsSegmentsBackIntoOneThatSplitsTheSameWay) {
  const bool v6 = GetParam();
  // 1300 three times, then 1100. PSH reaches only the last segment, so it does not end the join
  // early.
  const auto segments = segmentsOf(tcpSuperPacket(v6, 5000, 1300, kAck | kPsh));
  ASSERT_EQ(segments.size(), 4u);

  TcpCoalescer coalescer;
  const auto packets = views(segments);
  const auto writes = coalescer.coalesce(packets);
  ASSERT_EQ(writes.size(), 1u);
  const VirtioNetHeader header = headerOf(writes[0]);
  EXPECT_EQ(header.gsoType, v6 ? VirtioNetHeader::kGsoTcpV6 : VirtioNetHeader::kGsoTcpV4);
  EXPECT_EQ(header.gsoSize, 1300);
  EXPECT_EQ(header.flags, VirtioNetHeader::kNeedsChecksum);
  const size_t tcp = v6 ? 40 : 20;
  EXPECT_EQ(header.checksumStart, tcp);
  EXPECT_EQ(header.checksumOffset, 16);
  EXPECT_EQ(header.headerLength, tcp + 32);

  const auto joined = writes[0].packet;
  ASSERT_EQ(joined.size(), tcp + 32 + 5000);
  if (!v6) {
    EXPECT_EQ(referenceFold(referenceSum(joined.first(20))), 0xffff) << "IPv4 header checksum";
  }
  // The joined packet keeps the first segment's header, which has no PSH; the flag is added when
  // the last segment is appended.
  EXPECT_EQ(joined[tcp + 13], kAck | kPsh);
  // Splitting the joined segment must give back exactly what was joined.
  std::vector<uint8_t> copy(joined.begin(), joined.end());
  Buffers again(4);
  ASSERT_EQ(splitPacket(header, copy, again.views, again.sizes), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(std::ranges::equal(again.packet(i), segments[i])) << "segment " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Families, TcpCoalescing, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "IPv6" : "IPv4"; });

TEST(TcpCoalescing, KeepsFlowsApartAndInOrder) {
  const auto flowA = segmentsOf(tcpSuperPacket(false, 2600, 1300, kAck));
  auto flowBSuper = tcpSuperPacket(false, 2600, 1300, kAck);
  flowBSuper.bytes[20] ^= 0x01;  // another source port
  const auto flowB = segmentsOf(flowBSuper);
  // When flowA[1] arrives, the newest group is flowB's; the search goes past it to the newest
  // group of the same flow.
  const std::vector<std::span<const uint8_t>> interleaved{flowA[0], flowB[0], flowA[1], flowB[1]};
  TcpCoalescer coalescer;
  const auto writes = coalescer.coalesce(interleaved);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].packet.size(), 20 + 32 + 2600u);
  EXPECT_EQ(writes[1].packet.size(), 20 + 32 + 2600u);
  EXPECT_EQ(writes[0].packet[20], flowA[0][20]);
  EXPECT_EQ(writes[1].packet[20], flowB[0][20]);
}

// Each case lists, per write, how many of the input segments it holds.
struct JoinCase {
  const char* label;
  void (*mutate)(std::vector<std::vector<uint8_t>>& segments);
  std::vector<size_t> writes;
};

void setFlags(std::vector<uint8_t>& segment, uint8_t flags) { segment[20 + 13] = flags; }

// Two rules give these counts: a segment is compared only with the newest write of its flow, and
// one that fails starts a write of its own. With another TTL on s[1], s[1] stands alone, s[2]
// differs from it and starts anew, and s[3] joins s[2]: 1, 1, 2. A FIN or a fragment cannot be
// joined but still belongs to the flow, so later segments cannot reach past it to an earlier
// write.
const JoinCase kJoinCases[] = {
    {"equal segments join", [](auto&) {}, {4}},
    {"a FIN keeps later segments out", [](auto& s) { setFlags(s[2], kAck | kFin); }, {2, 1, 1}},
    {"PSH ends the join", [](auto& s) { setFlags(s[1], kAck | kPsh); }, {2, 2}},
    {"a gap in sequence numbers", [](auto& s) { s[2][20 + 7] ^= 0x01; }, {2, 1, 1}},
    {"another TTL", [](auto& s) { s[1][8] = 63; }, {1, 1, 2}},
    {"another acknowledgement", [](auto& s) { s[3][20 + 11] ^= 0x01; }, {3, 1}},
    {"another window", [](auto& s) { s[1][20 + 15] ^= 0x01; }, {1, 1, 2}},
    {"other options", [](auto& s) { s[2][20 + 25] = 8; }, {2, 1, 1}},
    {"an IPv4 fragment", [](auto& s) { s[0][6] |= 0x20; }, {1, 3}},
};

class TcpJoinRules : public ::testing::TestWithParam<JoinCase> {};

TEST_P(TcpJoinRules, JoinOnlyWhatTheKernelWouldJoin) {
  // Four full payloads of 1300, so no short segment ends a join and each break in the table is due
  // to its mutation.
  auto segments = segmentsOf(tcpSuperPacket(false, 5200, 1300, kAck));
  ASSERT_EQ(segments.size(), 4u);
  GetParam().mutate(segments);
  TcpCoalescer coalescer;
  const auto packets = views(segments);
  const auto writes = coalescer.coalesce(packets);
  std::vector<size_t> held;
  for (const auto& write : writes) {
    const VirtioNetHeader header = headerOf(write);
    // A lone segment passes with a zero header. A joined one is counted from its size, less 52
    // header bytes and rounded up: 2652 gives (2600 + 1299) / 1300 = 2.
    held.push_back(header.gsoType == VirtioNetHeader::kGsoNone ? 1
                                                               : (write.packet.size() - 52 + 1299) / 1300);
    if (header.gsoType == VirtioNetHeader::kGsoNone) {
      EXPECT_EQ(header.flags, 0);
    }
  }
  EXPECT_EQ(held, GetParam().writes);
}

INSTANTIATE_TEST_SUITE_P(Table, TcpJoinRules, ::testing::ValuesIn(kJoinCases), [](const auto& test) {
  std::string name;
  // Test names may hold only letters, digits and underscores, so "another TTL" becomes
  // another_TTL.
  for (char ch : std::string(test.param.label))
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

TEST(TcpCoalescing, JoinedSegmentStaysWithinAnIpPacket) {
  // A 51st payload would make 66352 bytes, so a write stops at 65052. The sequence also wraps on
  // the way: the fifth segment starts at 0x00000450 and must still join.
  const auto segments = segmentsOf(tcpSuperPacket(false, 101 * 1300, 1300, kAck));
  TcpCoalescer coalescer;
  const auto packets = views(segments);
  const auto writes = coalescer.coalesce(packets);
  std::vector<size_t> sizes;
  for (const auto& write : writes) sizes.push_back(write.packet.size());
  // 50 payloads of 1300 bytes and 52 header bytes are the most that fit in 65535.
  EXPECT_EQ(sizes, (std::vector<size_t>{52 + 50 * 1300, 52 + 50 * 1300, 52 + 1300}));
}

TEST(TcpCoalescing, ShortSegmentEndsTheJoin) {
  auto first = segmentsOf(tcpSuperPacket(false, 2000, 1300, kAck));  // 1300 and 700
  auto laterSuper = tcpSuperPacket(false, 2600, 1300, kAck);
  // 0xfffff7d0, exactly where the 700-byte segment ends. Flow, headers and sequence all match, so
  // only the short segment before it keeps later[0] out of the first write.
  const uint32_t next = kSequence + 2000;
  for (int i = 0; i < 4; ++i) laterSuper.bytes[24 + i] = static_cast<uint8_t>(next >> (24 - 8 * i));
  auto later = segmentsOf(laterSuper);
  const std::vector<std::span<const uint8_t>> packets{first[0], first[1], later[0], later[1]};
  TcpCoalescer coalescer;
  const auto writes = coalescer.coalesce(packets);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].packet.size(), 52 + 2000u);
  EXPECT_EQ(writes[1].packet.size(), 52 + 2600u);
}

TEST(TcpCoalescing, PassesOtherPacketsThroughUnchanged) {
  const std::vector<uint8_t> udp = [] {
    std::vector<uint8_t> p(60);
    p[0] = 0x45, p[3] = 60, p[9] = 17;
    return p;
  }();
  const std::vector<uint8_t> garbage{0xff, 0x00};
  const std::vector<std::span<const uint8_t>> packets{udp, garbage, {}};
  TcpCoalescer coalescer;
  const auto writes = coalescer.coalesce(packets);
  ASSERT_EQ(writes.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // The same address, not just the same content: a packet that joins nothing is handed on
    // without a copy.
    EXPECT_EQ(writes[i].packet.data(), packets[i].data());
    EXPECT_EQ(writes[i].packet.size(), packets[i].size());
    EXPECT_EQ(headerOf(writes[i]).gsoType, VirtioNetHeader::kGsoNone);
  }
}

}  // namespace
}  // namespace velmo::tun
