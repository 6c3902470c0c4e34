// Time from a WireGuard start request to the stage "connected" as the client's engine sees it, against
// the real service and a velmo-wg node in network namespaces; the median of several rounds. Not run by CI:
//   tests/client_service/client_service.sh <velmovpn-service> <velmo-wg> <connect_time_bench> [rounds]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/common/spin_until.hpp"
#include "client/lib/core/vpn/windows_vpn_engine.hpp"

using namespace velmo::client;
using velmo::bench::spinUntil;

// One service process and one engine carry all rounds, so the service's own start-up stays out of
// the figures. Each round has to come back to disconnected before the next begins; otherwise a
// start could be timed against a tunnel that is still up. A wait that runs out ends the run with
// exit code 1 and no figures.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  QProcess service;
  service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  service.start(qEnvironmentVariable("VELMO_SERVICE_EXE"), {"debug"});
  const QString tokenPath = QString::fromStdString(_defaultTokenPath().string());
  if (!spinUntil([&] { return QFile::exists(tokenPath); }, 10000)) return std::fputs("no token\n", stderr), 1;

  WindowsVpnEngine engine;
  WireGuardSpec spec;
  spec.privateKey = qEnvironmentVariable("VELMO_TEST_CLIENT_KEY");
  spec.addressV4 = "10.77.0.2";
  spec.addressV6 = "fd77::2";
  spec.dns = "10.77.0.1";
  spec.peerPublicKey = qEnvironmentVariable("VELMO_TEST_NODE_KEY");
  spec.endpoint = qEnvironmentVariable("VELMO_TEST_ENDPOINT");
  spec.nodeCode = "lab-1";
  spec.mtu = 1420;
  spec.routes = LanRoutes::limited({}, {"10.77.0.2/16", "10.77.0.1/32"}, RouteStyle::excluded);
  spec.killSwitch = true;

  std::vector<qint64> times;
  for (int round = 0; round < rounds; ++round) {
    // Started before the request, so the time spent inside startWireGuard counts too.
    QElapsedTimer clock;
    clock.start();
    engine.startWireGuard(spec);
    if (!spinUntil([&] { return engine.currentStatus().stage == VpnStage::connected; }, 20000))
      return std::fputs("not connected\n", stderr), 1;
    times.push_back(clock.elapsed());
    // The teardown comes after the clock is read and adds nothing to the result.
    engine.stop();
    if (!spinUntil([&] { return engine.currentStatus().stage == VpnStage::disconnected; }, 20000))
      return std::fputs("not stopped\n", stderr), 1;
  }
  // Sorting puts the minimum first and the maximum last. The median is the element at size / 2:
  // the fifth smallest of 9 rounds, the upper of the two middle values for an even count.
  std::ranges::sort(times);
  std::printf("start to connected: median %lld ms, min %lld, max %lld over %d rounds (target < 300 ms)\n",
              static_cast<long long>(times[times.size() / 2]), static_cast<long long>(times.front()),
              static_cast<long long>(times.back()), rounds);
  service.terminate();
  // Gives the service up to 15 s to end by itself; the QProcess destructor kills a process that
  // still runs.
  service.waitForFinished(15000);
  return 0;
}
