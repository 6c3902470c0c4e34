#pragma once
// The ways of reaching a node, in the order the plan prefers them.

#include <QString>
#include <optional>

namespace velmo::client {

enum class TunnelKind { amneziawg, wireguard, xrayTcp, xrayXhttp };

// The member names, as the last-good memory stores them and the log shows them.
[[nodiscard]] QString tunnelKindName(TunnelKind kind);
[[nodiscard]] std::optional<TunnelKind> tunnelKindFromName(QStringView name);
[[nodiscard]] inline bool isProxyCoreKind(TunnelKind kind) {
  return kind == TunnelKind::xrayTcp || kind == TunnelKind::xrayXhttp;
}

}  // namespace velmo::client
