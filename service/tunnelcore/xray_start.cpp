// The proxy-core start: the configuration is checked and written before anything that runs is stopped,
// so a bad request leaves a running tunnel alone; then the core, its adapter and the network setup, in
// that order, and nothing but the closed kill switch left behind when a step fails.
#include "service/tunnelcore/bridge.hpp"
#include "service/tunnelcore/client_config.hpp"

namespace velmo::tunnelcore {
namespace {

constexpr std::chrono::seconds kAdapterTimeout{5};
constexpr std::string_view kAdapterName = "velmo VPN";

}  // namespace

Result<> Bridge::StartXrayWindows(const Params& params, const std::vector<IpPrefix>& prefixes,
                                  const std::vector<IpAddress>& dns, int mtu) {
  auto server = IpAddress::parse(params.Address);
  if (!server) return fail("адрес ноды должен быть IP-адресом");
  Params adapted = params;
  adapted.TunName = kAdapterName;
  if (mtu > 0) adapted.MTU = mtu;
  auto config = ClientConfig(&adapted);
  if (!config) return fail(std::move(config.error()));

  std::lock_guard lock(_lock);
  // The kill switch stays closed from the old tunnel to this one, open only towards the new node, and
  // stays closed after a failed start. A core that failed to close has left its slot all the same.
  const IpAddress node[] = {*server};
  (void)stopLocked(KillSwitch::keepClosed, node);
  if (auto started = startXrayLocked(*config); !started) return started;
  auto adapter = _platform->waitAdapter(kAdapterTimeout);
  if (!adapter) {
    (void)stopLocked(KillSwitch::keepClosed);
    return fail(std::move(adapter.error()));
  }
  if (auto network = _platform->setupNetwork(*adapter, *server, prefixes, dns, mtu); !network) {
    (void)stopLocked(KillSwitch::keepClosed);
    return network;
  }
  return {};
}

Result<> Bridge::startXrayLocked(std::string_view configJson) {
  auto loaded = _platform->loadProxyCore(configJson);
  if (!loaded) return fail(std::move(loaded.error()));
  std::shared_ptr<ProxyCoreInstance> core = std::move(*loaded);
  if (auto started = core->start(); !started) {
    (void)core->close();
    return started;
  }
  _proxyCore = std::move(core);
  return {};
}

}  // namespace velmo::tunnelcore
