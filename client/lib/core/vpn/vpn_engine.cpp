/*
 * Default answers for engines without these features: excluded-list routing, and no launch action,
 * health or saved data; none of them waits.
 */
#include "client/lib/core/vpn/vpn_engine.hpp"

namespace velmo::client {

QCoro::Task<RouteStyle> VpnEngine::routeStyle() { co_return RouteStyle::excluded; }
QCoro::Task<std::optional<QString>> VpnEngine::takeLaunchAction() { co_return std::nullopt; }
QCoro::Task<std::optional<VpnHealth>> VpnEngine::health() { co_return std::nullopt; }
QCoro::Task<> VpnEngine::forgetSaved() { co_return; }

}  // namespace velmo::client
