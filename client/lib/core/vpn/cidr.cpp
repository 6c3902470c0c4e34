/*
 * Parses and prints IPv4 networks and does set arithmetic on inclusive address ranges. Ranges can
 * be merged, have holes cut out of them and be split into aligned blocks. The merge yields the
 * ascending, disjoint form that the cut expects of its holes.
 */
#include "client/lib/core/vpn/cidr.hpp"

#include <QHashFunctions>
#include <QStringList>
#include <algorithm>

#include "client/lib/core/api/api_errors.hpp"

namespace velmo::client {
namespace {

// A decimal integer as QString::toInt reads one; a part that is not a number fails with its own message.
int decimal(const QString& part, const QString& whole) {
  bool ok = false;
  const int value = part.toInt(&ok, 10);
  if (!ok) throw FormatException(QStringLiteral("Неверное число \"%1\" в %2").arg(part, whole));
  return value;
}

}  // namespace

Cidr Cidr::parse(const QString& text) {
  // A bare address gets prefix 32, while a trailing slash leaves an empty part that fails as a
  // number.
  const QStringList pieces = text.contains(u'/') ? text.split(u'/') : QStringList{text, QStringLiteral("32")};
  if (pieces.size() > 2) throw FormatException(QStringLiteral("Не адрес IPv4: ") + text);

  const QStringList octets = pieces[0].split(u'.');
  std::uint32_t address = 0;
  for (const QString& octet : octets) {
    const int value = decimal(octet, text);
    if (octets.size() != 4 || value < 0 || value > 255)
      throw FormatException(QStringLiteral("Не адрес IPv4: ") + text);
    address = address * 256 + static_cast<std::uint32_t>(value);
  }
  if (octets.size() != 4) throw FormatException(QStringLiteral("Не адрес IPv4: ") + text);

  const int prefix = decimal(pieces[1], text);
  if (prefix < 0 || prefix > 32) throw FormatException(QStringLiteral("Неверная длина префикса: ") + text);
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return Cidr{address & mask, prefix};
}

QString Cidr::toString() const {
  return QStringLiteral("%1.%2.%3.%4/%5")
      .arg(address >> 24)
      .arg((address >> 16) & 255)
      .arg((address >> 8) & 255)
      .arg(address & 255)
      .arg(prefix);
}

size_t qHash(const Cidr& cidr, size_t seed) { return qHashMulti(seed, cidr.address, cidr.prefix); }

namespace ranges {

QList<AddressRange> _merge(QList<AddressRange> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const AddressRange& a, const AddressRange& b) { return a.start < b.start; });
  QList<AddressRange> kept;
  for (const AddressRange& range : ranges) {
    // The + 1 joins neighbours as well as overlaps: 0-9 and 10-19 become 0-19.
    if (!kept.isEmpty() && range.start <= kept.back().end + 1)
      kept.back().end = std::max(kept.back().end, range.end);
    else
      kept.append(range);
  }
  return kept;
}

// Moves `rest`, the first address not yet decided, across the holes. For 0-99 with holes 10-19 and
// 50-59 it keeps 0-9, 20-49 and 60-99.
QList<AddressRange> _cut(const QList<AddressRange>& ranges, const QList<AddressRange>& holes) {
  QList<AddressRange> kept;
  for (const AddressRange& range : ranges) {
    std::uint64_t rest = range.start;
    for (const AddressRange& hole : holes) {
      if (rest > range.end) break;
      if (hole.end < rest || hole.start > range.end) continue;
      if (hole.start > rest) kept.append({rest, hole.start - 1});
      rest = hole.end + 1;
    }
    if (rest <= range.end) kept.append({rest, range.end});
  }
  return kept;
}

// The range 1-6 gives 1/32, 2/31, 4/31 and 6/32: a block grows only while its start stays aligned
// and its end stays inside the range.
QList<Cidr> _cidrs(AddressRange range) {
  QList<Cidr> blocks;
  _forEachBlock(range, [&blocks](Cidr block) { blocks.append(block); });
  return blocks;
}

}  // namespace ranges
}  // namespace velmo::client
