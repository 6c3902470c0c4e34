#pragma once
// Longest-prefix match from IP addresses to peers: a binary trie per address family. A prefix belongs to
// at most one peer; inserting it for another peer moves it, as WireGuard's cryptokey routing requires.

#include <cstdint>
#include <vector>

#include "common/ip.hpp"

namespace velmo::wg {

template <typename Peer>
class AllowedIps {
 public:
  void insert(const IpPrefix& prefix, Peer* peer) { *slot(prefix, true) = peer; }

  // Removes `prefix` only if `peer` owns it.
  void remove(const IpPrefix& prefix, Peer* peer) {
    Peer** owner = slot(prefix, false);
    if (owner != nullptr && *owner == peer) *owner = nullptr;
  }

  void clear() { *this = AllowedIps(); }

  void removePeer(Peer* peer) {
    for (Node& node : _nodes)
      if (node.peer == peer) node.peer = nullptr;
  }

  [[nodiscard]] Peer* lookup(const IpAddress& address) const {
    IpAddress plain = address.withoutZone();
    auto bytes = plain.bytes();
    int32_t index = root(plain.family());
    Peer* best = nullptr;
    for (size_t bit = 0; index >= 0; ++bit) {
      if (_nodes[index].peer != nullptr) best = _nodes[index].peer;
      if (bit == bytes.size() * 8) break;
      index = _nodes[index].child[bitAt(bytes, bit)];
    }
    return best;
  }

  // The prefixes of `peer`, IPv4 first, each family in trie order.
  [[nodiscard]] std::vector<IpPrefix> prefixesOf(const Peer* peer) const {
    std::vector<IpPrefix> out;
    std::array<uint8_t, 16> bytes{};
    collect(_rootV4, 0, bytes, IpFamily::v4, peer, out);
    bytes.fill(0);
    collect(_rootV6, 0, bytes, IpFamily::v6, peer, out);
    return out;
  }

 private:
  struct Node {
    int32_t child[2] = {-1, -1};
    Peer* peer = nullptr;
  };

  static int bitAt(std::span<const uint8_t> bytes, size_t bit) {
    return (bytes[bit / 8] >> (7 - bit % 8)) & 1;
  }

  int32_t root(IpFamily family) const { return family == IpFamily::v4 ? _rootV4 : _rootV6; }

  Peer** slot(const IpPrefix& prefix, bool create) {
    IpPrefix masked = prefix.masked();
    auto bytes = masked.address.bytes();
    int32_t index = root(masked.address.family());
    for (size_t bit = 0; bit < masked.length; ++bit) {
      int b = bitAt(bytes, bit);
      if (_nodes[index].child[b] < 0) {
        if (!create) return nullptr;
        _nodes.push_back(Node{});
        _nodes[index].child[b] = static_cast<int32_t>(_nodes.size() - 1);
      }
      index = _nodes[index].child[b];
    }
    return &_nodes[index].peer;
  }

  void collect(int32_t index, size_t depth, std::array<uint8_t, 16>& bytes, IpFamily family, const Peer* peer,
               std::vector<IpPrefix>& out) const {
    const Node& node = _nodes[index];
    if (node.peer == peer) {
      IpAddress address = family == IpFamily::v4 ? IpAddress::v4({bytes[0], bytes[1], bytes[2], bytes[3]})
                                                 : IpAddress::v6(bytes);
      out.push_back(IpPrefix{address, static_cast<uint8_t>(depth)});
    }
    for (int b = 0; b < 2; ++b) {
      if (node.child[b] < 0) continue;
      uint8_t mask = static_cast<uint8_t>(0x80 >> (depth % 8));
      if (b) bytes[depth / 8] |= mask;
      collect(node.child[b], depth + 1, bytes, family, peer, out);
      bytes[depth / 8] &= static_cast<uint8_t>(~mask);
    }
  }

  // Nodes are never freed: a device's allowed IPs change rarely, and replace_peers starts a fresh table.
  std::vector<Node> _nodes{Node{}, Node{}};
  int32_t _rootV4 = 0;
  int32_t _rootV6 = 1;
};

}  // namespace velmo::wg
