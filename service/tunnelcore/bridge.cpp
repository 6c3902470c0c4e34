/*
 * Stops, measures and cleans up after whichever tunnel is running, a proxy core or a WireGuard
 * device. Calls that touch the two slots take the lock first; both kinds of stop then go through
 * stopLocked, which expects the lock to be held already. The counters come from whichever slot is
 * filled.
 */
#include "service/tunnelcore/bridge.hpp"

#include "service/tunnelcore/system_proxy_core.hpp"
#include "service/tunnelcore/wireguard_config.hpp"

namespace velmo::tunnelcore {

Bridge::Bridge(std::unique_ptr<TunnelPlatform> platform) : _platform(std::move(platform)) {}

// The service stops its tunnel before it ends; this only covers an owner that did not.
Bridge::~Bridge() {
  std::lock_guard lock(_lock);
  if (_proxyCore || _wireGuard) (void)stopLocked();
}

Result<> Bridge::Stop() {
  std::lock_guard lock(_lock);
  return stopLocked();
}

std::vector<std::string> Bridge::RemoveLeftovers() {
  std::lock_guard lock(_lock);
  if (_proxyCore || _wireGuard) return {};
  return _platform->removeNetworkLeftovers();
}

Result<> Bridge::StopAndBlock() {
  std::lock_guard lock(_lock);
  return stopLocked(KillSwitch::keepClosed);
}

Result<> Bridge::stopLocked(KillSwitch killSwitch, std::span<const IpAddress> permitted) {
  if (killSwitch == KillSwitch::keepClosed) _platform->blockNetwork(permitted);
  Result<> closed;
  // A failed close does not end the sequence: the slot is still emptied, the remaining steps run,
  // and the error is returned last.
  if (_proxyCore) {
    closed = _proxyCore->close();
    _proxyCore.reset();
  }
  if (_wireGuard) {
    _wireGuard->close();
    _wireGuard.reset();
  }
  if (killSwitch == KillSwitch::open) _platform->teardownNetwork();
  return closed;
}

TunnelCounters Bridge::counters() {
  std::lock_guard lock(_lock);
  if (_wireGuard) {
    auto answer = _wireGuard->ipcGet();
    if (!answer) return {};
    const WgStats stats = wgStats(*answer);
    return {stats.rxBytes, stats.txBytes, stats.lastHandshake};
  }
  if (_proxyCore) {
    const ProxyStatistics* statistics = _proxyCore->statisticsManager();
    if (!statistics) return {};
    // Downlink comes first because it is the received count. A counter not found reads as 0, and
    // this path reports no handshake time.
    return {statistics->counter(kProxyDownlinkCounter).value_or(0),
            statistics->counter(kProxyUplinkCounter).value_or(0), 0};
  }
  return {};
}

std::string Bridge::Version() { return proxyCoreVersion(); }

}  // namespace velmo::tunnelcore
