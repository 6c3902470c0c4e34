#pragma once
// IPv4 networks and inclusive address ranges, with the arithmetic the route lists are built from.
// Addresses are held in 64-bit integers so that the end of the space plus one does not wrap.

#include <QList>
#include <QString>
#include <cstdint>

namespace velmo::client {

struct Cidr {
  std::uint32_t address = 0;  // masked to the prefix
  int prefix = 0;

  // "a.b.c.d/p" or a bare "a.b.c.d" (/32); host bits are cleared. Throws FormatException.
  [[nodiscard]] static Cidr parse(const QString& text);

  [[nodiscard]] std::uint64_t _last() const { return std::uint64_t{address} + blockSize() - 1; }
  [[nodiscard]] std::uint64_t blockSize() const { return std::uint64_t{1} << (32 - prefix); }
  [[nodiscard]] QString toString() const;

  bool operator==(const Cidr&) const = default;
};

[[nodiscard]] size_t qHash(const Cidr& cidr, size_t seed = 0);

struct AddressRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
  bool operator==(const AddressRange&) const = default;
};

namespace ranges {

inline constexpr std::uint64_t lastAddress = 0xFFFFFFFFu;

// Sorted by start, overlapping and touching ranges joined.
[[nodiscard]] QList<AddressRange> _merge(QList<AddressRange> ranges);
// `ranges` minus `holes`; both ascending, the holes disjoint.
[[nodiscard]] QList<AddressRange> _cut(const QList<AddressRange>& ranges, const QList<AddressRange>& holes);
// The minimal aligned cover of one range, ascending.
[[nodiscard]] QList<Cidr> _cidrs(AddressRange range);

// The blocks of that cover, handed out one by one without building the list.
template <typename Visit>
void _forEachBlock(AddressRange range, Visit&& visit) {
  for (std::uint64_t at = range.start; at <= range.end;) {
    int prefix = 32;
    while (prefix > 0) {
      const std::uint64_t wider = std::uint64_t{1} << (32 - (prefix - 1));
      if (at % wider != 0 || at + wider - 1 > range.end) break;
      --prefix;
    }
    visit(Cidr{static_cast<std::uint32_t>(at), prefix});
    at += std::uint64_t{1} << (32 - prefix);
  }
}

}  // namespace ranges
}  // namespace velmo::client
