#include "proxycore/core/proxy_core.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "netstack/netstack.hpp"
#include "proxycore/config/core_config.hpp"
#include "proxycore/core/flow_relay.hpp"
#include "proxycore/core/tcp_destination.hpp"
#include "proxycore/outbound/proxy_outbound.hpp"
#include "proxycore/reality/reality_authenticator.hpp"
#include "tun/tun_device.hpp"

namespace velmo::proxycore {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// How long close() lets the flows end by themselves (their netstack side has failed, so each closes its
// stream through the node) before the loop stops under them.
constexpr auto kFlowDrainTime = 1s;

// The netstack and its TUN device are one thread's loop: that part cannot spread. The flows' streams
// through the node (record protection, socket reads and writes, handshakes) are shared out over the
// loops of a few more threads, each flow on one. Loops of one thread each: a loop run by several threads
// hands every step to another thread and cost more than it gained.
unsigned streamThreads() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u) - 1; }

// The adapter's name in the document is the Windows one; on Linux the service's adapter has a name of
// its own and that name as its alias.
tun::TunOptions tunOptions(const TunInboundConfig& inbound) {
  const uint32_t mtu = inbound.mtu > 0 ? static_cast<uint32_t>(inbound.mtu) : 1500;
  tun::TunOptions service = tun::serviceTunOptions(mtu);
  if (inbound.name == service.name || inbound.name == service.alias) return service;
  return {.name = inbound.name, .alias = {}, .mtu = mtu, .offloads = true};
}

std::unexpected<Error> notRunning() { return fail("proxy core is not running"); }

class ProxyCoreImpl final : public ProxyCore {
 public:
  ProxyCoreImpl(CoreConfig config, outbound::ProxyOutboundSettings settings)
      : _config(std::move(config)), _settings(std::move(settings)) {}
  ~ProxyCoreImpl() override { close(); }

  Result<> start() override;
  void close() override;
  std::optional<uint64_t> counter(std::string_view name) const override;
  asio::any_io_executor executor() const override { return _io.get_executor(); }
  asio::awaitable<Result<std::unique_ptr<ByteStream>>> dialTcp(std::string_view destination) override;
  std::string interfaceName() const override;
  uint32_t interfaceIndex() const override;

 private:
  void closeOnLoop();

  const CoreConfig _config;
  const outbound::ProxyOutboundSettings _settings;
  // The loops first: everything below holds Asio objects of them, and goes before them. The flows'
  // stream loops go last: a flow still suspended on the netstack's loop when the core closes holds its
  // stream, whose socket is theirs; and the relay outlives the netstack's loop, whose flows count
  // themselves out of it as they go.
  std::vector<std::unique_ptr<asio::io_context>> _streamLoops;
  size_t _nextStreamLoop = 0;  // used on the netstack's loop
  std::unique_ptr<FlowRelay> _relay;
  // The netstack, the TUN inbound, UDP flows and the outbound itself (XHTTP's shared connections).
  mutable asio::io_context _io{1};
  std::vector<std::thread> _threads;
  mutable std::mutex
      _mutex;  // guards the three below against counter() and interfaceName() from other threads
  bool _started = false;
  bool _closed = false;
  std::unique_ptr<outbound::ProxyOutbound> _outbound;
  std::unique_ptr<tun::TunDevice> _tun;
  std::unique_ptr<netstack::Stack> _stack;
};

Result<> ProxyCoreImpl::start() {
  std::unique_lock lock(_mutex);
  if (_started || _closed) return fail("proxy core: already started");
  _started = true;
  const tun::TunOptions options = tunOptions(_config.inbound);
  auto outbound = outbound::ProxyOutbound::create(_io.get_executor(), _settings);
  if (!outbound) return fail(outbound.error().wrap("proxy core"));
  auto device = tun::openTun(_io, options);
  if (!device) return fail(device.error().wrap("proxy core: TUN inbound"));
  _outbound = std::move(*outbound);
  _tun = std::move(*device);
  FlowRelay::StreamExecutor streamExecutor;
  if (_settings.transport == Transport::raw) {
    for (unsigned i = 0; i < streamThreads(); ++i)
      _streamLoops.push_back(std::make_unique<asio::io_context>(1));
  }
  if (!_streamLoops.empty()) {
    streamExecutor = [this]() -> asio::any_io_executor {
      return _streamLoops[_nextStreamLoop++ % _streamLoops.size()]->get_executor();
    };
  }
  _relay = std::make_unique<FlowRelay>(*_outbound, std::move(streamExecutor));
  _stack = std::make_unique<netstack::Stack>(_io.get_executor(), *_tun, *_relay);
  asio::post(_io, [stack = _stack.get()] { stack->start(); });
  const auto run = [](asio::io_context& loop) {
    auto work = asio::make_work_guard(loop);
    loop.run();
  };
  _threads.emplace_back(run, std::ref(_io));
  for (auto& loop : _streamLoops) _threads.emplace_back(run, std::ref(*loop));
  return {};
}

void ProxyCoreImpl::closeOnLoop() {
  _stack->close();  // every flow's netstack side fails; each then closes its stream through the node
  _outbound->close();
  _tun->close();
}

void ProxyCoreImpl::close() {
  std::unique_lock lock(_mutex);
  if (_closed) return;
  _closed = true;
  if (!_started || _threads.empty()) return;
  lock.unlock();
  std::promise<void> closed;
  asio::post(_io, [&] {
    closeOnLoop();
    closed.set_value();
  });
  closed.get_future().wait();
  const auto deadline = std::chrono::steady_clock::now() + kFlowDrainTime;
  while (std::chrono::steady_clock::now() < deadline) {
    std::promise<size_t> active;
    asio::post(_io, [&] { active.set_value(_relay->active()); });
    if (active.get_future().get() == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  _io.stop();
  for (auto& loop : _streamLoops) loop->stop();
  for (std::thread& thread : _threads) thread.join();
  lock.lock();
  // Destroyed with the loops stopped; coroutines still suspended go with their loops (the relay with the
  // last of them).
  _stack.reset();
  _tun.reset();
  _outbound.reset();
}

std::optional<uint64_t> ProxyCoreImpl::counter(std::string_view name) const {
  if (!_config.statsEnabled) return std::nullopt;
  const std::string tag = _settings.tag;
  const bool uplink = name == "outbound>>>" + tag + ">>>traffic>>>uplink";
  const bool downlink = name == "outbound>>>" + tag + ">>>traffic>>>downlink";
  if (!(uplink && _config.statsOutboundUplink) && !(downlink && _config.statsOutboundDownlink)) {
    return std::nullopt;
  }
  std::lock_guard lock(_mutex);
  if (!_outbound) return 0;
  return uplink ? _outbound->traffic().uplink() : _outbound->traffic().downlink();
}

asio::awaitable<Result<std::unique_ptr<ByteStream>>> ProxyCoreImpl::dialTcp(std::string_view destination) {
  auto parsed = parseTcpDestination(destination);
  if (!parsed) co_return fail(parsed.error().wrap("proxy core dial"));
  outbound::ProxyOutbound* outbound = nullptr;
  {
    std::lock_guard lock(_mutex);
    if (_started && !_closed) outbound = _outbound.get();
  }
  if (!outbound) co_return notRunning();
  auto stream = co_await outbound->openTcp(*parsed);
  if (!stream) co_return fail(stream.error().wrap("proxy core dial"));
  co_return std::move(*stream);
}

std::string ProxyCoreImpl::interfaceName() const {
  std::lock_guard lock(_mutex);
  return _tun ? _tun->name() : std::string();
}

uint32_t ProxyCoreImpl::interfaceIndex() const {
  std::lock_guard lock(_mutex);
  return _tun ? _tun->interfaceIndex() : 0;
}

}  // namespace

Result<std::unique_ptr<ProxyCore>> ProxyCore::load(std::string_view configJson) {
  auto config = parseCoreConfig(configJson);
  if (!config) return fail(config.error());
  auto settings = outbound::proxyOutboundSettings(config->outbound);
  if (!settings) return fail(settings.error().wrap("proxy core configuration"));
  return std::make_unique<ProxyCoreImpl>(std::move(*config), std::move(*settings));
}

std::array<int, 3> ProxyCore::version() {
  const auto& v = reality::kClientVersion;
  return {v[0], v[1], v[2]};
}

}  // namespace velmo::proxycore
