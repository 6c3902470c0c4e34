#include "tun/tcp_coalescer.hpp"

#include "tun/packet_bytes.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace velmo::tun {

namespace {

using namespace wire;

constexpr uint8_t kProtocolTcp = 6;
constexpr uint8_t kTcpAck = 0x10;
constexpr uint8_t kTcpPsh = 0x08;
constexpr size_t kMaxJoinedBytes = 65535;

// Where a TCP packet's ports are, for any TCP packet: what decides whether two packets belong to one
// flow, whether or not they can be joined.
struct TcpFlow {
  bool v6 = false;
  size_t tcp = 0;
};

std::optional<TcpFlow> tcpFlow(std::span<const uint8_t> packet) {
  if (packet.empty()) return std::nullopt;
  const uint8_t version = packet[0] >> 4;
  if (version == 4 && packet.size() >= 20 && packet[9] == kProtocolTcp) {
    const size_t tcp = static_cast<size_t>(packet[0] & 0x0f) * 4;
    if (tcp >= 20 && packet.size() >= tcp + 4) return TcpFlow{false, tcp};
  } else if (version == 6 && packet.size() >= 44 && packet[6] == kProtocolTcp) {
    return TcpFlow{true, 40};
  }
  return std::nullopt;
}

bool sameFlow(std::span<const uint8_t> a, const TcpFlow& flowA, std::span<const uint8_t> b,
              const TcpFlow& flowB) {
  if (flowA.v6 != flowB.v6) return false;
  const size_t addresses = flowA.v6 ? 8 : 12;
  const size_t addressBytes = flowA.v6 ? 32 : 8;
  return std::memcmp(a.data() + addresses, b.data() + addresses, addressBytes) == 0 &&
         std::memcmp(a.data() + flowA.tcp, b.data() + flowB.tcp, 4) == 0;
}

// What a segment must have to be joined: plain IPv4 or IPv6 (no options, extension headers or
// fragments) carrying TCP with only ACK, or ACK and PSH, set.
struct Segment {
  bool v6 = false;
  size_t tcp = 0;          // offset of the TCP header
  size_t headerBytes = 0;  // IP and TCP headers
  size_t payload = 0;
  uint32_t sequence = 0;
  bool push = false;
};

std::optional<Segment> joinableSegment(std::span<const uint8_t> packet) {
  if (packet.size() < 40) return std::nullopt;
  Segment segment;
  const uint8_t version = packet[0] >> 4;
  if (version == 4) {
    if (packet[0] != 0x45 || packet[9] != kProtocolTcp || loadU16(packet, 2) != packet.size())
      return std::nullopt;
    if ((loadU16(packet, 6) & 0x3fff) != 0) return std::nullopt;  // a fragment
    segment.tcp = 20;
  } else if (version == 6) {
    if (packet.size() < 60 || packet[6] != kProtocolTcp || loadU16(packet, 4) + 40u != packet.size()) {
      return std::nullopt;
    }
    segment.v6 = true;
    segment.tcp = 40;
  } else {
    return std::nullopt;
  }
  const size_t tcpHeader = static_cast<size_t>(packet[segment.tcp + 12] >> 4) * 4;
  segment.headerBytes = segment.tcp + tcpHeader;
  if (tcpHeader < 20 || segment.headerBytes >= packet.size())
    return std::nullopt;  // no payload: nothing to join
  const uint8_t flags = packet[segment.tcp + 13];
  if ((flags & ~kTcpPsh) != kTcpAck) return std::nullopt;
  segment.payload = packet.size() - segment.headerBytes;
  segment.sequence = loadU32(packet, segment.tcp + 4);
  segment.push = (flags & kTcpPsh) != 0;
  return segment;
}

// Same addresses and ports, and headers alike in everything the join keeps from the first segment.
bool sameFlowAndHeaders(std::span<const uint8_t> first, const Segment& a, std::span<const uint8_t> next,
                        const Segment& b) {
  if (a.v6 != b.v6 || a.headerBytes != b.headerBytes) return false;
  if (a.v6) {
    // Version, traffic class, flow label; next header and hop limit; addresses.
    if (std::memcmp(first.data(), next.data(), 4) != 0 ||
        std::memcmp(first.data() + 6, next.data() + 6, 34) != 0) {
      return false;
    }
  } else {
    // TOS; DF; TTL and protocol; addresses. The id, length and header checksum differ by design.
    if (first[1] != next[1] || first[6] != next[6] ||
        std::memcmp(first.data() + 8, next.data() + 8, 2) != 0 ||
        std::memcmp(first.data() + 12, next.data() + 12, 8) != 0) {
      return false;
    }
  }
  const size_t tcp = a.tcp;
  // Ports; acknowledgement; data offset, flags (PSH aside) and window; urgent pointer; options.
  if (std::memcmp(first.data() + tcp, next.data() + tcp, 4) != 0 ||
      std::memcmp(first.data() + tcp + 8, next.data() + tcp + 8, 5) != 0 ||
      (first[tcp + 13] & ~kTcpPsh) != (next[tcp + 13] & ~kTcpPsh) ||
      std::memcmp(first.data() + tcp + 14, next.data() + tcp + 14, 2) != 0 ||
      std::memcmp(first.data() + tcp + 18, next.data() + tcp + 18, a.headerBytes - tcp - 18) != 0) {
    return false;
  }
  return true;
}

}  // namespace

struct TcpCoalescer::Group {
  static constexpr size_t kNotJoined = SIZE_MAX;

  std::span<const uint8_t> first;  // the first packet as given
  std::optional<TcpFlow> flow;     // of any TCP packet
  Segment shape;                   // of a first packet that can be joined
  size_t buffer = kNotJoined;      // index into _buffers once a second segment came
  size_t segments = 1;
  size_t bytes = 0;
  uint32_t nextSequence = 0;
  bool closed = false;  // ended by a short segment or PSH
};

TcpCoalescer::TcpCoalescer() = default;
TcpCoalescer::~TcpCoalescer() = default;

bool TcpCoalescer::tryAppend(Group& group, std::span<const uint8_t> packet) {
  if (group.closed) return false;
  const auto segment = joinableSegment(packet);
  if (!segment || segment->sequence != group.nextSequence || segment->payload > group.shape.payload ||
      group.bytes + segment->payload > kMaxJoinedBytes ||
      !sameFlowAndHeaders(group.first, group.shape, packet, *segment)) {
    return false;
  }
  if (group.buffer == Group::kNotJoined) {
    group.buffer = static_cast<size_t>(&group - _groups.data());
    if (_buffers.size() <= group.buffer) _buffers.resize(group.buffer + 1);
    _buffers[group.buffer].assign(group.first.begin(), group.first.end());
  }
  std::vector<uint8_t>& joined = _buffers[group.buffer];
  joined.insert(joined.end(), packet.begin() + static_cast<long>(segment->headerBytes), packet.end());
  if (segment->push) joined[group.shape.tcp + 13] |= kTcpPsh;
  group.bytes += segment->payload;
  group.nextSequence += static_cast<uint32_t>(segment->payload);
  ++group.segments;
  group.closed = segment->push || segment->payload < group.shape.payload;
  return true;
}

void TcpCoalescer::finish(Group& group, OffloadWrite& write) {
  if (group.segments == 1) {
    write.packet = group.first;  // a zero header: nothing left to do for the kernel
    return;
  }
  std::span<uint8_t> packet(_buffers[group.buffer]);
  const size_t tcp = group.shape.tcp;
  uint32_t sum = 0;
  if (group.shape.v6) {
    storeU16(packet, 4, static_cast<uint16_t>(packet.size() - 40));
    for (size_t at = 8; at < 40; at += 2) sum += loadU16(packet, at);
  } else {
    storeU16(packet, 2, static_cast<uint16_t>(packet.size()));
    storeU16(packet, 10, 0);
    storeU16(packet, 10, internetChecksum(packet.first(20)));
    for (size_t at = 12; at < 20; at += 2) sum += loadU16(packet, at);
  }
  // The kernel takes the checksum as partial: the field holds the pseudo-header sum, not inverted.
  sum += kProtocolTcp + static_cast<uint32_t>(packet.size() - tcp);
  storeU16(packet, tcp + 16, fold(sum));

  VirtioNetHeader header;
  header.flags = VirtioNetHeader::kNeedsChecksum;
  header.gsoType = group.shape.v6 ? VirtioNetHeader::kGsoTcpV6 : VirtioNetHeader::kGsoTcpV4;
  header.headerLength = static_cast<uint16_t>(group.shape.headerBytes);
  header.gsoSize = static_cast<uint16_t>(group.shape.payload);
  header.checksumStart = static_cast<uint16_t>(tcp);
  header.checksumOffset = 16;
  header.write(write.header);
  write.packet = packet;
}

std::span<const OffloadWrite> TcpCoalescer::coalesce(std::span<const std::span<const uint8_t>> packets) {
  _groups.clear();
  _writes.clear();
  for (std::span<const uint8_t> packet : packets) {
    // Only the newest group of a flow may grow, so the packets of one flow keep their order.
    const auto flow = tcpFlow(packet);
    const auto segment = joinableSegment(packet);
    bool appended = false;
    if (segment) {
      for (auto group = _groups.rbegin(); group != _groups.rend(); ++group) {
        if (!group->flow || !sameFlow(group->first, *group->flow, packet, *flow)) continue;
        appended = tryAppend(*group, packet);
        break;
      }
    }
    if (appended) continue;
    Group& group = _groups.emplace_back();
    group.first = packet;
    group.flow = flow;
    if (segment) {
      group.shape = *segment;
      group.bytes = segment->headerBytes + segment->payload;
      group.nextSequence = segment->sequence + static_cast<uint32_t>(segment->payload);
      group.closed = segment->push;
    } else {
      group.closed = true;  // not TCP that can be joined
    }
  }
  _writes.resize(_groups.size());
  for (size_t i = 0; i < _groups.size(); ++i) finish(_groups[i], _writes[i]);
  return _writes;
}

}  // namespace velmo::tun
