/*
 * Keeps two small records as text in the secure store: the last good node as code:kind:time, and
 * failed nodes as a comma-separated list of code=time. Nothing is cached here, so each call reads
 * the store again and a change to the failed list loads it, edits it and writes it back whole. Age
 * is judged against the injected clock, and unreadable parts are dropped or treated as old instead
 * of raising an error.
 */
#include "client/lib/core/vpn/node_memory.hpp"

#include <QStringList>
#include <algorithm>

#include "client/lib/core/app_log.hpp"
#include "client/lib/core/storage/secure_store.hpp"

namespace velmo::client {

using namespace Qt::Literals::StringLiterals;
namespace {

// Updates a known code in place, so it keeps its position and the list holds each code once, even
// if the stored text repeats it.
void put(NodeMemory::FailedNodes& map, const QString& code, qint64 time) {
  const auto entry = std::ranges::find(map, code, &std::pair<QString, qint64>::first);
  if (entry != map.end())
    entry->second = time;
  else
    map.emplace_back(code, time);
}

}  // namespace

NodeMemory::NodeMemory(SecureStore& store, std::function<qint64()> nowMs)
    : _store(store), _nowMs(std::move(nowMs)) {}

QCoro::Task<std::optional<LastGood>> NodeMemory::_lastGood() {
  const std::optional<QString> text = co_await _store.lastTransport();
  if (!text) co_return std::nullopt;
  const QStringList parts = text->split(u':');
  if (parts.size() < 2 || parts[0].isEmpty()) co_return std::nullopt;
  std::optional<TunnelKind> kind = tunnelKindFromName(parts[1]);
  bool numeric = false;
  const qint64 written = parts.size() > 2 ? parts[2].toLongLong(&numeric, 10) : 0;
  // Only the kind expires; the node code is still returned. A proxy kind with a missing or
  // unreadable time counts as expired, and one written exactly 24 hours ago is still kept.
  if (kind && isProxyCoreKind(*kind) && (!numeric || written < _nowMs() - proxyKindMemoryMs)) kind.reset();
  co_return LastGood{kind, parts[0]};
}

QCoro::Task<> NodeMemory::_rememberGood(QString code, TunnelKind kind) {
  co_await _store.setLastTransport(code + u':' + tunnelKindName(kind) + u':' + QString::number(_nowMs()));
}

QCoro::Task<> NodeMemory::_forgetGood() { co_await _store.setLastTransport(std::nullopt); }

QCoro::Task<NodeMemory::FailedNodes> NodeMemory::_failedNodes() {
  FailedNodes map;
  const std::optional<QString> text = co_await _store.failedNodes();
  if (!text) co_return map;
  for (const QString& entry : text->split(u',')) {
    const qsizetype equals = entry.indexOf(u'=');
    if (equals < 0) continue;
    bool numeric = false;
    const qint64 time = entry.mid(equals + 1).toLongLong(&numeric, 10);
    // Time 0 is the epoch, so an entry with an unreadable time is long expired and disappears at
    // the next save.
    put(map, entry.left(equals), numeric ? time : 0);
  }
  co_return map;
}

QCoro::Task<> NodeMemory::_saveFailed(FailedNodes map) {
  const qint64 now = _nowMs();
  // Same boundary as in _recentlyFailed: an entry aged 259,199,999 ms stays, and one aged
  // 259,200,000 ms goes.
  std::erase_if(map, [now](const auto& entry) { return now - entry.second > failedMemoryMs - 1; });
  if (map.empty()) {
    co_await _store.setFailedNodes(std::nullopt);
    co_return;
  }
  QStringList entries;
  for (const auto& [code, time] : map) entries.append(code + u'=' + QString::number(time));
  co_await _store.setFailedNodes(entries.join(u','));
}

QCoro::Task<> NodeMemory::_markFailed(QString code) {
  AppLog::add(u"node failed "_s + code);
  FailedNodes map = co_await _failedNodes();
  put(map, code, _nowMs());
  co_await _saveFailed(std::move(map));
}

QCoro::Task<> NodeMemory::_clearFailed(QString code) {
  FailedNodes map = co_await _failedNodes();
  // An unknown code changes nothing, so the store is not written.
  if (std::erase_if(map, [&](const auto& entry) { return entry.first == code; }) == 0) co_return;
  co_await _saveFailed(std::move(map));
}

QCoro::Task<QSet<QString>> NodeMemory::_recentlyFailed() {
  const qint64 now = _nowMs();
  QSet<QString> codes;
  for (const auto& [code, time] : co_await _failedNodes())
    if (now - time < failedMemoryMs) codes.insert(code);
  co_return codes;
}

}  // namespace velmo::client
