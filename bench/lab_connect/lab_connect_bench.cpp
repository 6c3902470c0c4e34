// Time from `connect` to the stage "connected" through the real client core (ConnectionController,
// WindowsVpnEngine) and service in the lab world, for each tunnel kind at each node that offers it, and
// the time automatic mode needs to reach a working tunnel while the path blocks node A's AmneziaWG. The
// median of several rounds. Not run by CI:
//   tests/e2e/lab_world_e2e.sh <velmovpn-service> <velmo-wg> <velmo-lab-backend> <velmo-proxy-node>
//     <lab_connect_bench> [rounds]

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "bench/common/spin_until.hpp"
#include "client/lib/core/api/api_client.hpp"
#include "client/lib/core/auth_controller.hpp"
#include "client/lib/core/storage/secure_store.hpp"
#include "client/lib/core/vpn/connection_controller.hpp"
#include "client/lib/core/vpn/node_memory.hpp"
#include "client/lib/core/vpn/windows_vpn_engine.hpp"
#include "client/tests/await.hpp"
#include "client/tests/memory_secret_backend.hpp"
#include "tests/e2e/lab_world_client.hpp"

using namespace velmo::client;
using namespace velmo::client::lab_world;
using testing::await;
using velmo::bench::spinUntil;

namespace {

struct Case {
  const char* name;
  QString node;  // empty: automatic node choice
  TransportMode mode;
  std::optional<TunnelKind> remembered;  // the last good kind at the node, which leads its plan
  TunnelKind expected;
  QString block;    // a transport world.sh blocks during the case
  qint64 targetMs;  // 0: none
  int rounds;
};

struct Bench {
  QMap<QString, QString> secrets;
  SecureStore store{std::make_unique<testing::MemorySecretBackend>(secrets)};
  ApiClient api{store,
                ApiClientOptions{.bases = apiBases(),
                                 .extraCa = QSslCertificate::fromPath(environment("WORLD_STATE") + "/ca.pem"),
                                 .limits = {}}};

  struct Timing {
    qint64 requested;  // connect() returned: configuration fetched, the first start accepted
    qint64 connected;
  };

  // One connect, timed from the call; nothing when it never gets to "connected" or on the wrong kind.
  std::optional<Timing> connectOnce(const Case& item) {
    std::unique_ptr<AppSettings> settings = AppSettings::memory();
    settings->setTransportMode(item.mode);
    NodeMemory memory(store, [] { return QDateTime::currentMSecsSinceEpoch(); });
    await(memory._forgetGood());
    await(memory._saveFailed({}));
    if (item.remembered) await(memory._rememberGood(item.node, *item.remembered));
    WindowsVpnEngine engine;
    ConnectionController controller(api, engine, *settings, store,
                                    ConnectionController::Environment{.primaryApiBase = apiBases().front()});
    await(controller.loadNodes());
    if (!item.node.isEmpty())
      controller.selectNode(*std::ranges::find(controller.nodes(), item.node, &VpnNode::code));
    QElapsedTimer clock;
    clock.start();
    await(controller.connect());
    const qint64 requested = clock.elapsed();
    const bool connected =
        spinUntil([&] { return controller.status().stage == VpnStage::connected; }, 120000);
    const qint64 elapsed = clock.elapsed();
    const bool right = connected && controller.activeKind() == item.expected;
    await(controller.disconnect());
    spinUntil([&] { return engine.currentStatus().stage == VpnStage::disconnected; }, 15000);
    controller.dispose();
    if (!right) return std::nullopt;
    return Timing{requested, elapsed};
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  try {
    Bench bench;
    AuthController auth(bench.api, bench.store);
    await(auth.submitAccessKey(admin({"issue-code", "--email", "bench@example.com"})));
    if (auth.stage() != AuthStage::loggedIn) return std::fputs("not signed in\n", stderr), 1;
    addPeer("lab-a", environment("WORLD_NODE_A"), environment("WORLD_A_DEV"));
    const QString xrayUuid = addPeer("lab-b", environment("WORLD_NODE_B"), environment("WORLD_B_DEV"));
    world({"proxy-nodes", environment("VELMO_PROXY_NODE_EXE"), xrayUuid});
    const std::unique_ptr<QProcess> service = startService();
    const QString tokenPath = QString::fromStdString(_defaultTokenPath().string());
    if (!spinUntil([&] { return QFile::exists(tokenPath); }, 10000))
      return std::fputs("no token\n", stderr), 1;

    using enum TransportMode;
    constexpr auto awg = TunnelKind::amneziawg, wg = TunnelKind::wireguard;
    constexpr auto tcp = TunnelKind::xrayTcp, xhttp = TunnelKind::xrayXhttp;
    // Node A runs velmo-wg, node B wireguard-go; both run velmo-proxy-node.
    const std::vector<Case> cases{
        {"amneziawg at A", "lab-a", automatic, {}, awg, {}, 300, rounds},
        {"wireguard at A", "lab-a", automatic, wg, wg, {}, 300, rounds},
        {"wireguard at B", "lab-b", automatic, {}, wg, {}, 300, rounds},
        {"xrayTcp at A", "lab-a", xrayOnly, {}, tcp, {}, 600, rounds},
        {"xrayXhttp at A", "lab-a", automatic, xhttp, xhttp, {}, 600, rounds},
        {"xrayTcp at B", "lab-b", xrayOnly, {}, tcp, {}, 600, rounds},
        {"automatic, A's amneziawg blocked", {}, automatic, {}, tcp, "amneziawg", 0, std::min(rounds, 2)},
    };
    for (const Case& item : cases) {
      if (!item.block.isEmpty()) world({"block", item.block});
      std::vector<qint64> times, requests;
      for (int round = 0; round < item.rounds; ++round) {
        const std::optional<Bench::Timing> timing = bench.connectOnce(item);
        if (!timing) return std::fprintf(stderr, "%s: did not connect\n", item.name), 1;
        times.push_back(timing->connected);
        requests.push_back(timing->requested);
      }
      if (!item.block.isEmpty()) world({"unblock"});
      std::ranges::sort(times);
      std::ranges::sort(requests);
      std::printf("%-34s median %6lld ms  min %6lld  max %6lld  (%d rounds; connect() returned: median %lld)",
                  item.name, static_cast<long long>(times[times.size() / 2]),
                  static_cast<long long>(times.front()), static_cast<long long>(times.back()), item.rounds,
                  static_cast<long long>(requests[requests.size() / 2]));
      if (item.targetMs != 0) std::printf("  target < %lld ms", static_cast<long long>(item.targetMs));
      std::printf("\n");
      std::fflush(stdout);
    }
    service->terminate();
    service->waitForFinished(15000);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "lab_connect_bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
