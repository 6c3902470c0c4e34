/*
 * Measures how fast nodes deliver data, orders them for connecting, and lists the tunnel kinds to
 * try on one node. A probe yields a time or nothing, and the ranking puts every node with a time
 * ahead of those without. Ranking, log line and plan are pure functions of their arguments; only
 * the probe touches the network and the clock.
 */
#include "client/lib/core/vpn/node_ranking.hpp"

#include <qcoro/qcoronetworkreply.h>
#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

namespace velmo::client {

using namespace Qt::Literals::StringLiterals;

using std::chrono::milliseconds;

// Times a download until probeBytes have arrived, connection setup included. Any error, a status
// other than 200, a body that ends early or an exhausted budget gives nullopt.
QCoro::Task<std::optional<milliseconds>> probeNode(QUrl url, QSslConfiguration tls) {
  QElapsedTimer stopwatch;
  stopwatch.start();
  QUrlQuery query;
  query.addQueryItem(u"t"_s, QString::number(QDateTime::currentMSecsSinceEpoch()));
  // The changing time value makes each URL differ, so a cache on the way is unlikely to answer for
  // the node. It replaces any query the URL had.
  url.setQuery(query);

  QNetworkAccessManager network;  // a fresh client for this probe alone
  QNetworkRequest request(url);
  request.setSslConfiguration(tls);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // Declared after network so that it is destroyed first; the manager is the reply's parent and
  // would otherwise delete it before the unique_ptr does.
  std::unique_ptr<QNetworkReply> reply(network.get(request));

  qint64 total = 0;
  while (true) {
    // Recomputed on each pass, so all waits together share one budget instead of each getting a
    // full one.
    const qint64 remaining = probeBudget.count() - stopwatch.elapsed();
    if (remaining <= 0) co_return std::nullopt;
    if (reply->bytesAvailable() == 0 && !reply->isFinished() &&
        !co_await qCoro(reply.get()).waitForReadyRead(static_cast<int>(remaining)))
      if (!reply->isFinished()) co_return std::nullopt;  // nothing arrived within the budget
    if (reply->error() != QNetworkReply::NoError ||
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
      co_return std::nullopt;
    // The body is discarded, as only its size counts.
    const qint64 chunk = reply->skip(reply->bytesAvailable());
    total += std::max<qint64>(chunk, 0);
    if (total >= probeBytes) co_return milliseconds(stopwatch.elapsed());
    if (stopwatch.elapsed() > probeBudget.count()) co_return std::nullopt;
    if (reply->isFinished() && reply->bytesAvailable() == 0) co_return std::nullopt;  // body ended short
  }
}

std::vector<VpnNode> rankProbed(const std::vector<ProbedNode>& probed, const QSet<QString>& failed,
                                const std::optional<QString>& lastCode) {
  std::vector<const ProbedNode*> responding;
  std::vector<const ProbedNode*> others;
  for (const ProbedNode& entry : probed) (entry.time ? responding : others).push_back(&entry);

  milliseconds fastest = milliseconds::max();
  std::map<qint64, qint64> bestSpare;
  for (const ProbedNode* entry : responding) {
    fastest = std::min(fastest, *entry->time);
    // Finds the highest spare value among responding nodes of each tier, so lowSpare below
    // compares a node only with its own tier.
    auto [best, added] = bestSpare.try_emplace(entry->node.tier, entry->node.spare);
    if (!added) best->second = std::max(best->second, entry->node.spare);
  }

  const auto respondingKey = [&](const ProbedNode* entry) {
    const VpnNode& node = entry->node;
    const milliseconds time = *entry->time;
    // Both conditions must hold, so small differences between fast nodes do not count. With a
    // fastest time of 100 ms, 350 ms is not slow but 501 ms is; with 300 ms, 800 ms is not slow,
    // being under three times as long.
    const bool slow = time > 3 * fastest && time - fastest > milliseconds(400);
    // With a tier's best at 80, a spare of 60 still passes and 59 is low.
    const bool lowSpare = node.spare < bestSpare[node.tier] - 20;
    const bool notLastGood = !lastCode || node.code != *lastCode;
    // Compared left to right, with false before true: a recent failure outweighs slowness, which
    // outweighs the tier. Measured time decides only when all else is equal, so the last good node
    // stays ahead of a slightly faster peer.
    return std::make_tuple(failed.contains(node.code), slow, node.tier, lowSpare, notLastGood, time);
  };
  std::ranges::stable_sort(responding, {}, respondingKey);
  // Without a time, only failure and tier count; the stable sort leaves equal nodes in probe
  // order.
  std::ranges::stable_sort(others, {}, [&](const ProbedNode* entry) {
    return std::make_tuple(failed.contains(entry->node.code), entry->node.tier);
  });

  std::vector<VpnNode> order;
  for (const auto* list : {&responding, &others})
    for (const ProbedNode* entry : *list) order.push_back(entry->node);
  return order;
}

QString probeLogLine(const std::vector<ProbedNode>& probed, const QSet<QString>& failed) {
  QStringList entries;
  for (const ProbedNode& entry : probed) {
    QString text =
        entry.node.code + u'=' + (entry.time ? QString::number(entry.time->count()) + u"ms"_s : u"fail"_s);
    if (entry.node.tier != 0) text += u"/t"_s + QString::number(entry.node.tier);
    if (failed.contains(entry.node.code)) text += u"/failed"_s;
    entries.append(text);
  }
  return u"probe "_s + entries.join(u' ');
}

// Returns the kinds in the order to try them. The list is empty for xrayOnly on a node without
// xray settings.
std::vector<TunnelKind> planFor(const VpnNode& node, TransportMode mode,
                                std::optional<TunnelKind> preferred) {
  std::vector<TunnelKind> proxyKinds;
  if (node.xray) {
    proxyKinds.push_back(TunnelKind::xrayTcp);
    if (node.xray->xhttpPath) proxyKinds.push_back(TunnelKind::xrayXhttp);
  }
  std::vector<TunnelKind> kinds;
  switch (mode) {
    case TransportMode::automatic:
      if (node.amneziawg) {
        kinds.push_back(TunnelKind::amneziawg);
        kinds.insert(kinds.end(), proxyKinds.begin(), proxyKinds.end());
        kinds.push_back(TunnelKind::wireguard);
      } else {
        kinds.push_back(TunnelKind::wireguard);
        kinds.insert(kinds.end(), proxyKinds.begin(), proxyKinds.end());
      }
      break;
    case TransportMode::wireguardOnly:
      if (node.amneziawg) kinds.push_back(TunnelKind::amneziawg);
      kinds.push_back(TunnelKind::wireguard);
      break;
    case TransportMode::xrayOnly:
      kinds = proxyKinds;
      break;
  }
  if (preferred) {
    // Moves the preferred kind to the front and keeps the others in order: A, B, C with C
    // preferred becomes C, A, B. A kind that the mode or node does not offer is ignored, not
    // added.
    if (const auto at = std::ranges::find(kinds, *preferred); at != kinds.end())
      std::rotate(kinds.begin(), at, at + 1);
  }
  return kinds;
}

}  // namespace velmo::client
