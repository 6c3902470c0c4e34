#pragma once
// Choosing the order of nodes and, per node, of tunnel kinds: a download probe per node, the ranking
// that combines probe times with the backend's tier and spare-capacity hints and the client's memories,
// and the plan of kinds for one node.

#include <qcoro/qcorotask.h>
#include <QSet>
#include <QSslConfiguration>
#include <QUrl>
#include <chrono>
#include <optional>
#include <vector>

#include "client/lib/core/api/models.hpp"
#include "client/lib/core/settings.hpp"
#include "client/lib/core/vpn/tunnel_kind.hpp"

namespace velmo::client {

inline constexpr std::chrono::milliseconds probeBudget{6000};
inline constexpr qint64 probeBytes = 65536;

// The time until the first 65536 bytes of `url` (with its query replaced by "t=<now in ms>") arrived,
// or nothing when the probe failed in any way within the 6-second budget. Never throws.
QCoro::Task<std::optional<std::chrono::milliseconds>> probeNode(
    QUrl url, QSslConfiguration tls = QSslConfiguration::defaultConfiguration());

// A node and what its probe measured (nothing: failed or no probe URL).
struct ProbedNode {
  VpnNode node;
  std::optional<std::chrono::milliseconds> time;
};

// The order to try the nodes in, from their probe results (in list order), the recently failed codes
// and the code of the last node that worked. Pure: the ranking's rules and nothing else.
[[nodiscard]] std::vector<VpnNode> rankProbed(const std::vector<ProbedNode>& probed,
                                              const QSet<QString>& failed,
                                              const std::optional<QString>& lastCode);

// "probe " and one entry per node: code=42ms or code=fail, "/t<tier>" unless 0, "/failed" when failed.
[[nodiscard]] QString probeLogLine(const std::vector<ProbedNode>& probed, const QSet<QString>& failed);

// The kinds to try at `node` in the given mode, `preferred` moved to the front when it is among them.
[[nodiscard]] std::vector<TunnelKind> planFor(const VpnNode& node, TransportMode mode,
                                              std::optional<TunnelKind> preferred);

}  // namespace velmo::client
