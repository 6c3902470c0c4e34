#pragma once
// AmneziaWG 2.x obfuscation: message type values drawn from ranges (H1-H4), random prefixes (S1-S4),
// junk datagrams (Jc, Jmin, Jmax) and tag-built signature datagrams (I1-I5) before each initiation, and
// the receiver's classification of datagrams. All-default parameters are byte-exact plain WireGuard.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "wg/crypto.hpp"

namespace velmo::wg {

enum class MessageKind { initiation = 0, response = 1, cookieReply = 2, transport = 3 };

struct HeaderRange {
  uint32_t low = 0;
  uint32_t high = 0;

  // "a" or "a-b" with decimal u32 values, a <= b.
  [[nodiscard]] static Result<HeaderRange> parse(std::string_view text);
  [[nodiscard]] bool contains(uint32_t value) const { return value >= low && value <= high; }
  [[nodiscard]] bool overlaps(const HeaderRange& other) const {
    return low <= other.high && other.low <= high;
  }
  [[nodiscard]] uint32_t draw() const;
  [[nodiscard]] std::string toString() const;
  bool operator==(const HeaderRange&) const = default;
};

// An I-packet: a sequence of tags <b 0xHEX>, <r N>, <rc N>, <rd N>, <t>.
class SignaturePacket {
 public:
  // nullopt: the text holds no tag (the packet is unset).
  [[nodiscard]] static Result<std::optional<SignaturePacket>> parse(std::string_view text);
  [[nodiscard]] std::vector<uint8_t> generate(uint32_t unixSeconds) const;
  [[nodiscard]] const std::string& text() const { return _text; }

 private:
  enum class Tag { bytes, random, letters, digits, timestamp };
  struct Part {
    Tag tag;
    std::vector<uint8_t> bytes;
    size_t count = 0;
  };
  std::string _text;
  std::vector<Part> _parts;
};

struct Obfuscation {
  uint32_t junkCount = 0;                                               // jc
  uint32_t junkMin = 0;                                                 // jmin
  uint32_t junkMax = 0;                                                 // jmax
  std::array<uint16_t, 4> prefix{};                                     // s1..s4, indexed by MessageKind
  std::array<HeaderRange, 4> header{{{1, 1}, {2, 2}, {3, 3}, {4, 4}}};  // h1..h4
  std::array<std::optional<SignaturePacket>, 5> signature;              // i1..i5

  // The checks every current implementation makes, plus junk bounds that can be drawn from.
  [[nodiscard]] Result<> validate() const;
  [[nodiscard]] size_t prefixOf(MessageKind kind) const { return prefix[static_cast<size_t>(kind)]; }
  [[nodiscard]] const HeaderRange& headerOf(MessageKind kind) const {
    return header[static_cast<size_t>(kind)];
  }
};

struct Classified {
  MessageKind kind;
  ByteView message;  // the WireGuard message, prefix removed (handshakes cut to their exact size)
};
// The receiver's classification: handshake kinds by exact size and type range, then transport.
[[nodiscard]] std::optional<Classified> classify(const Obfuscation& obfuscation, ByteView datagram);

// The junk datagrams to send before an initiation.
[[nodiscard]] std::vector<std::vector<uint8_t>> makeJunk(const Obfuscation& obfuscation);

}  // namespace velmo::wg
