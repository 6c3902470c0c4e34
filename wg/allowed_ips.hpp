#pragma once
// Longest-prefix match from IP addresses to peers: a binary trie per address family. A prefix belongs to
// at most one peer; inserting it for another peer moves it, as WireGuard's cryptokey routing requires.

#include <array>
#include <cstdint>
#include <utility>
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
    if (owner == nullptr || *owner != peer) return;
    *owner = nullptr;
    compact();
  }

  void clear() { *this = AllowedIps(); }

  void removePeer(Peer* peer) {
    bool removed = false;
    for (Node& node : _nodes) {
      if (node.peer == peer) {
        node.peer = nullptr;
        removed = true;
      }
    }
    if (removed) compact();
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
    std::vector<std::pair<IpPrefix, Peer*>> entries = all();
    std::vector<IpPrefix> out;
    for (const auto& [prefix, owner] : entries)
      if (owner == peer) out.push_back(prefix);
    return out;
  }

  [[nodiscard]] size_t nodeCount() const { return _nodes.size(); }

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

  // Every (prefix, owner) pair, IPv4 first, each family in trie order.
  std::vector<std::pair<IpPrefix, Peer*>> all() const {
    std::vector<std::pair<IpPrefix, Peer*>> out;
    std::array<uint8_t, 16> bytes{};
    collect(_rootV4, 0, bytes, IpFamily::v4, out);
    bytes.fill(0);
    collect(_rootV6, 0, bytes, IpFamily::v6, out);
    return out;
  }

  void collect(int32_t index, size_t depth, std::array<uint8_t, 16>& bytes, IpFamily family,
               std::vector<std::pair<IpPrefix, Peer*>>& out) const {
    const Node& node = _nodes[index];
    if (node.peer != nullptr) {
      IpAddress address = family == IpFamily::v4 ? IpAddress::v4({bytes[0], bytes[1], bytes[2], bytes[3]})
                                                 : IpAddress::v6(bytes);
      out.emplace_back(IpPrefix{address, static_cast<uint8_t>(depth)}, node.peer);
    }
    for (int b = 0; b < 2; ++b) {
      if (node.child[b] < 0) continue;
      uint8_t mask = static_cast<uint8_t>(0x80 >> (depth % 8));
      if (b) bytes[depth / 8] |= mask;
      collect(node.child[b], depth + 1, bytes, family, out);
      bytes[depth / 8] &= static_cast<uint8_t>(~mask);
    }
  }

  // Removal only empties a node; rebuilding from what is left drops the dead branches, so a device that
  // is reconfigured again and again does not grow its table without bound.
  void compact() {
    auto entries = all();
    AllowedIps fresh;
    for (const auto& [prefix, owner] : entries) fresh.insert(prefix, owner);
    *this = std::move(fresh);
  }

  std::vector<Node> _nodes{Node{}, Node{}};
  int32_t _rootV4 = 0;
  int32_t _rootV6 = 1;
};

}  // namespace velmo::wg
