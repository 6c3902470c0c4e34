// The engine over the real tunnel library: a proxy-core start whose probe downloads from a real HTTP
// server through the core's dialer decides between "connected" and "transport_blocked".
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/cmd/engine.hpp"
#include "service/cmd/tests/fake_network.hpp"
#include "service/cmd/tests/manual_clock.hpp"
#include "service/tunnelcore/bridge.hpp"
#include "service/tunnelcore/tests/probe_peers.hpp"

namespace velmo::cmd {
namespace {

using tunnelcore::testing::DirectDialer;
using tunnelcore::testing::HttpServer;
using tunnelcore::testing::ok;

// A core with nothing to start or stop. The bridge needs it for its dialer, which carries the
// probe's download, so starting and closing just succeed and no statistics are offered.
class DirectCore final : public tunnelcore::ProxyCoreInstance {
 public:
  Result<> start() override { return {}; }
  Result<> close() override { return {}; }
  const tunnelcore::ProxyStatistics* statisticsManager() const override { return nullptr; }
  // The dialer is a member, so the reference is good only while the core lives; the platform hands
  // the core out as a shared pointer.
  tunnelcore::ProxyDialer& dialer() override { return _dialer; }

 private:
  DirectDialer _dialer;
};

// A machine where the core's connections go straight out and the network setup always succeeds.
class DirectPlatform final : public tunnelcore::TunnelPlatform {
 public:
  // WireGuard starts fail on this platform, so tests built on it can go through the proxy core
  // only.
  Result<std::unique_ptr<wg::DeviceHost>> openWireGuardDevice(int) override {
    return fail("no WireGuard here");
  }
  bool isNativeTun(const wg::DeviceHost&) override { return false; }
  Result<std::shared_ptr<tunnelcore::ProxyCoreInstance>> loadProxyCore(std::string_view) override {
    return std::make_shared<DirectCore>();
  }
  Result<TunnelInterface> waitAdapter(std::chrono::milliseconds) override {
    return TunnelInterface{.name = "velmo0", .index = 9, .luid = 0};
  }
  Result<> setupNetwork(const TunnelInterface&, const IpAddress&, std::span<const IpPrefix>,
                        std::span<const IpAddress>, int) override {
    return {};
  }
  void blockNetwork(std::span<const IpAddress>) override {}
  void teardownNetwork() override {}
  std::vector<std::string> removeNetworkLeftovers() override { return {}; }
};

// Member order matters: the engine is declared last, so it is destroyed first, while the library,
// network, clock and log it was built with still exist. The log callback captures this and writes
// to the mutex and lines above it, so those must be declared before the log.
struct World {
  tunnelcore::Bridge library{std::make_unique<DirectPlatform>()};
  testing::FakeNetwork network;
  testing::ManualClock clock;
  std::mutex mutex;
  std::vector<std::string> lines;
  Logger log{[this](std::string_view line) {
    std::lock_guard lock(mutex);
    // Cuts the 20-character time prefix and the final line break: a line of 29 characters keeps
    // the 8 from position 20 on.
    lines.emplace_back(line.substr(20, line.size() - 21));
  }};
  std::unique_ptr<Engine> engine = std::make_unique<Engine>(library, log, network, clock);

  // Waits in real time, at least 2000 times 5 ms or ten seconds, because the probe does real
  // socket work. Call it after a start: a new engine is not connecting, so the wait would end at
  // once. On expiry it returns the current status and the test's expectations fail instead of
  // hanging.
  Status waitUntilDecided() {
    for (int i = 0; i < 2000; ++i) {
      Status status = engine->snapshot();
      if (status.stage != stage::connecting) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return engine->snapshot();
  }
  bool logged(const std::string& wanted) {
    std::lock_guard lock(mutex);
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
  }
};

// The endpoint is a literal address, so no lookup is made, and the dial goes to the fake network,
// which accepts it. Only the probe's URL leads to a real server.
XrayRequest request(const std::string& probeUrl) {
  XrayRequest xray;
  xray.uuid = "c7a1f4e2-1b3d-4f5a-9c8e-0d2b4a6f8e10";
  xray.endpoint = "192.0.2.1:443";
  xray.publicKey = "pk";
  xray.sni = "www.example.com";
  xray.nodeCode = "nl-2";
  xray.probeUrl = probeUrl;
  return xray;
}

// One byte under the 65536 the probe requires, so an off-by-one in the comparison would show up
// here. The logged reason has to carry both counts.
TEST(EngineProbe, ShortProbeResourceBlocksTheTransportAndLogsTheByteCounts) {
  HttpServer server({{"/short", ok(65535)}});
  World world;
  world.engine->startXray(request(server.url("/short")));
  const Status status = world.waitUntilDecided();
  EXPECT_EQ(status.stage, stage::error);
  EXPECT_EQ(status.error, code::transportBlocked);
  EXPECT_TRUE(world.logged(
      "ошибка туннеля (transport_blocked): данные через обходной канал не идут: получено 65535 из 65536 байт "
      "(unexpected EOF)"));
}

// The other side of the same boundary: exactly 65536 bytes are enough.
TEST(EngineProbe, FullProbeResourceConnects) {
  HttpServer server({{"/full", ok(65536)}});
  World world;
  world.engine->startXray(request(server.url("/full")));
  EXPECT_EQ(world.waitUntilDecided().stage, stage::connected);
  EXPECT_TRUE(world.logged("stage=connected transport=xray node=nl-2 error="));
}

}  // namespace
}  // namespace velmo::cmd
