/*
 * Turns country codes into IPv4 networks by reading one text asset per code, with the parsed lists
 * kept in a static cache shared by all callers. Codes outside `countries` are skipped without
 * touching a file.
 */
#include "client/lib/core/vpn/bypass.hpp"

#include <QFile>
#include <algorithm>

#include "client/lib/core/api/api_errors.hpp"

namespace velmo::client {

QHash<QString, QList<Cidr>> BypassRoutes::_cache;

namespace {

QString readAsset(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw FormatException(QStringLiteral("%1: %2").arg(path, file.errorString()));
  return QString::fromUtf8(file.readAll());
}

}  // namespace

// One malformed line throws out of Cidr::parse and fails the whole text.
QList<Cidr> BypassRoutes::parse(const QString& text) {
  QList<Cidr> networks;
  for (const QString& line : text.split(u'\n')) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || line.startsWith(u'#')) continue;
    networks.append(Cidr::parse(trimmed));
  }
  return networks;
}

QCoro::Task<QList<Cidr>> BypassRoutes::load(QSet<QString> codes) {
  QList<Cidr> result;
  for (const QString& code : codes) {
    if (!countries.contains(code)) continue;
    auto cached = _cache.constFind(code);
    // Reading and parsing finish before the insert, so a failure caches nothing and the next call
    // tries again.
    if (cached == _cache.constEnd())
      cached = _cache.insert(code, parse(readAsset(assetRoot + code + QStringLiteral(".txt"))));
    result.append(*cached);
  }
  // Widest networks first: a /8 comes before a /24.
  std::stable_sort(result.begin(), result.end(),
                   [](const Cidr& a, const Cidr& b) { return a.prefix < b.prefix; });
  co_return result;
}

}  // namespace velmo::client
