#include "service/tunnelcore/bridge.hpp"

#include "service/tunnelcore/core_version.hpp"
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

Result<> Bridge::StartXrayWindows(const Params& params, const std::vector<IpPrefix>& prefixes,
                                  const std::vector<IpAddress>& dns, int mtu) {
  std::lock_guard lock(_lock);
  // A core that failed to close has left its slot all the same.
  (void)stopLocked(KillSwitch::keepClosed);
  auto core = _platform->startProxyCore(params, prefixes, dns, mtu);
  if (!core) return fail(std::move(core.error()));
  _proxyCore = std::move(*core);
  return {};
}

std::string Bridge::CheckProxy(std::string_view, int64_t, int64_t) {
  std::lock_guard lock(_lock);
  if (!_proxyCore) return "обходной канал не запущен";
  return "проверка обходного канала пока не поддерживается в этой сборке";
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
    return {statistics->counter(kProxyDownlinkCounter).value_or(0),
            statistics->counter(kProxyUplinkCounter).value_or(0), 0};
  }
  return {};
}

std::string Bridge::Version() { return std::string(kCoreVersion); }

}  // namespace velmo::tunnelcore
