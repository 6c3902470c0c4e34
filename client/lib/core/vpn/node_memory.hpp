#pragma once
// What the client remembers between runs about nodes: the last node and kind that connected, and the
// nodes that failed recently. Both live in the secure store and are read leniently.

#include <qcoro/qcorotask.h>
#include <QMap>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "client/lib/core/vpn/tunnel_kind.hpp"

namespace velmo::client {

class SecureStore;

struct LastGood {
  std::optional<TunnelKind> kind;
  QString nodeCode;
  bool operator==(const LastGood&) const = default;
};

class NodeMemory {
 public:
  static constexpr qint64 failedMemoryMs = 259'200'000;    // 72 hours
  static constexpr qint64 proxyKindMemoryMs = 86'400'000;  // 24 hours; WireGuard kinds do not expire

  // `nowMs`: milliseconds since the Unix epoch, injectable for tests.
  explicit NodeMemory(SecureStore& store, std::function<qint64()> nowMs);

  QCoro::Task<std::optional<LastGood>> _lastGood();
  QCoro::Task<> _rememberGood(QString code, TunnelKind kind);
  QCoro::Task<> _forgetGood();

  // Insertion order is kept, so the stored text keeps the order entries were made in.
  using FailedNodes = std::vector<std::pair<QString, qint64>>;
  QCoro::Task<FailedNodes> _failedNodes();
  QCoro::Task<> _saveFailed(FailedNodes map);
  QCoro::Task<> _markFailed(QString code);
  QCoro::Task<> _clearFailed(QString code);
  QCoro::Task<QSet<QString>> _recentlyFailed();

 private:
  SecureStore& _store;
  std::function<qint64()> _nowMs;
};

}  // namespace velmo::client
