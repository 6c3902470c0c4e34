/*
 * Adapts proxycore's core to the two interfaces the tunnel library uses. One SystemProxyCore
 * object is both the instance that is started and closed and the dialer the probe connects
 * through, so a shared_ptr to the instance also keeps the dialer alive. Calls go straight to the
 * core it owns, and its counters are read through CoreStatistics.
 */
#include "service/tunnelcore/system_proxy_core.hpp"

#include <limits>

#include "proxycore/core/proxy_core.hpp"
#include "service/tunnelcore/proxy_dialer.hpp"

namespace velmo::tunnelcore {
namespace {

namespace asio = boost::asio;

class CoreStatistics final : public ProxyStatistics {
 public:
  explicit CoreStatistics(const proxycore::ProxyCore& core) : _core(core) {}
  std::optional<int64_t> counter(std::string_view name) const override {
    const auto value = _core.counter(name);
    if (!value) return std::nullopt;
    // The core counts in uint64_t; a value above the int64_t maximum is held at that maximum, as a
    // plain cast would turn it negative.
    return static_cast<int64_t>(std::min<uint64_t>(*value, std::numeric_limits<int64_t>::max()));
  }

 private:
  const proxycore::ProxyCore& _core;
};

class SystemProxyCore final : public ProxyCoreInstance, public ProxyDialer {
 public:
  explicit SystemProxyCore(std::unique_ptr<proxycore::ProxyCore> core)
      : _core(std::move(core)), _statistics(*_core) {}
  // Closing joins the core's thread first, so no probe exchange resumes on it while the rest goes.
  ~SystemProxyCore() override { _core->close(); }

  Result<> start() override { return _core->start(); }
  Result<> close() override {
    _core->close();
    return {};
  }
  const ProxyStatistics* statisticsManager() const override { return &_statistics; }
  ProxyDialer& dialer() override { return *this; }

  asio::any_io_executor executor() const override { return _core->executor(); }
  // destination is taken by value, so it lives in this coroutine's frame until the core's dial has
  // finished.
  asio::awaitable<Result<std::unique_ptr<proxycore::ByteStream>>> dialTcp(std::string destination) override {
    co_return co_await _core->dialTcp(destination);
  }

 private:
  // _statistics refers to the object _core owns, so _core must stay declared before it.
  std::unique_ptr<proxycore::ProxyCore> _core;
  CoreStatistics _statistics;
};

}  // namespace

Result<std::shared_ptr<ProxyCoreInstance>> loadSystemProxyCore(std::string_view configJson) {
  auto core = proxycore::ProxyCore::load(configJson);
  if (!core) return fail(std::move(core.error()));
  return std::make_shared<SystemProxyCore>(std::move(*core));
}

std::string proxyCoreVersion() {
  const auto version = proxycore::ProxyCore::version();
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]);
}

}  // namespace velmo::tunnelcore
