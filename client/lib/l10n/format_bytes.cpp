#include "client/lib/l10n/format_bytes.hpp"

#include <array>
#include <charconv>

#include "client/lib/l10n/app_localizations.hpp"

namespace velmo::client {

namespace {

// std::to_chars rounds the exact binary value, ties to even, and never uses the locale; QString::number
// and printf-style formatting do not promise both.
QString fixed(double value, int decimals) {
  std::array<char, 32> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return QStringLiteral("?");  // cannot happen: 2^64 needs 20 digits
  return QString::fromLatin1(buffer.data(), end - buffer.data());
}

}  // namespace

QString formatBytes(const AppLocalizations& catalog, std::uint64_t bytes) {
  constexpr std::uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
  const auto quotient = [bytes](std::uint64_t unit) {
    return static_cast<double>(bytes) / static_cast<double>(unit);
  };
  if (bytes < kib) return QString::number(bytes) + u' ' + catalog.unitBytes();
  if (bytes < mib) return fixed(quotient(kib), 1) + u' ' + catalog.unitKilobytes();
  if (bytes < gib) return fixed(quotient(mib), 1) + u' ' + catalog.unitMegabytes();
  return fixed(quotient(gib), 2) + u' ' + catalog.unitGigabytes();
}

}  // namespace velmo::client
