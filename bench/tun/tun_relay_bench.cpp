// TCP throughput through our TUN devices, with no crypto in the way, for each read mode:
//
//   ns A: iperf3 -c ── velmo0 10.78.0.1/24 ──┐          ┌── velmo0 10.78.0.2/24 ── iperf3 -s :ns B
//                                            └─ relay ──┘
//
// Prints Gbit/s and the relay's CPU seconds per gigabyte for single-packet reads, batch reads, and batch
// reads with segmentation offload, and each mode's ratio to single-packet reads measured in the same run.
// Usage: tun_relay_bench [seconds]

#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/network_namespace.hpp"
#include "tun/tests/relay.hpp"
#include "tun/tun_device.hpp"

namespace {

using velmo::test_support::NetworkNamespace;
using velmo::test_support::runShell;
using velmo::tun::TunDevice;
using velmo::tun::TunOptions;
using velmo::tun::testing::Relay;

struct Mode {
  const char* name;
  size_t batch;
  bool offloads;
};

struct Measurement {
  double gbitPerSecond = 0;
  double cpuSecondsPerGigabyte = 0;
};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::optional<Measurement> measure(const Mode& mode, int seconds) {
  NetworkNamespace a("tun");
  NetworkNamespace b("tun");
  if (!a.ok() || !b.ok()) return std::nullopt;
  // iperf3 reads the resolver configuration; each side has one of its own, so the machine's is never used.
  std::ofstream(a.resolvConf()) << "nameserver 127.0.0.1\n";
  std::ofstream(b.resolvConf()) << "nameserver 127.0.0.1\n";
  boost::asio::io_context io;
  std::unique_ptr<TunDevice> tunA;
  std::unique_ptr<TunDevice> tunB;
  const TunOptions options{.name = "velmo0", .alias = {}, .mtu = 1420, .offloads = mode.offloads};
  a.run([&] { tunA = std::move(openTun(io, options).value()); });
  b.run([&] { tunB = std::move(openTun(io, options).value()); });
  a.ipOk("addr add 10.78.0.1/24 dev velmo0");
  b.ipOk("addr add 10.78.0.2/24 dev velmo0");

  Relay aToB(*tunA, *tunB, mode.batch);
  Relay bToA(*tunB, *tunA, mode.batch);
  aToB.start();
  bToA.start();
  std::thread wire([&] { io.run(); });

  (void)runShell(b.exec("iperf3 -s -1 -D -B 10.78.0.2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the server listen
  const double cpuBefore = cpuSeconds();
  const std::string report = runShell(a.exec("iperf3 -J -c 10.78.0.2 -t " + std::to_string(seconds))).output;
  const double cpu = cpuSeconds() - cpuBefore;
  tunA->close();
  tunB->close();
  wire.join();

  auto json = nlohmann::json::parse(report, nullptr, false);
  if (json.is_discarded() || !json.contains("end")) return std::nullopt;
  const double bits = json["end"]["sum_received"].value("bits_per_second", 0.0);
  const double bytes = json["end"]["sum_received"].value("bytes", 0.0);
  return Measurement{bits / 1e9, bytes > 0 ? cpu / (bytes / 1e9) : 0};
}

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "tun_relay_bench needs root (network namespaces)\n");
    return 2;
  }
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const Mode modes[] = {
      {"single-packet reads", 1, false},
      {"batch reads (64)", 64, false},
      {"batch reads (64) + offload", 64, true},
  };
  double baseline = 0;
  for (const Mode& mode : modes) {
    auto result = measure(mode, seconds);
    if (!result) {
      std::printf("%-30s failed\n", mode.name);
      continue;
    }
    if (baseline == 0) baseline = result->gbitPerSecond;
    std::printf("%-30s %7.2f Gbit/s  %6.2f CPU s/GB  ratio %.2f\n", mode.name, result->gbitPerSecond,
                result->cpuSecondsPerGigabyte, baseline > 0 ? result->gbitPerSecond / baseline : 0);
  }
  return 0;
}
