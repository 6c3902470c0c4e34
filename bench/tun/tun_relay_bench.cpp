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

#include "tun/tests/netns.hpp"
#include "tun/tests/relay.hpp"
#include "tun/tun_device.hpp"

namespace {

using velmo::tun::TunDevice;
using velmo::tun::TunOptions;
using velmo::tun::testing::Netns;
using velmo::tun::testing::Relay;
using velmo::tun::testing::runCommand;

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

// iperf3 reads the resolver configuration; give it one of its own so the machine's is never involved.
struct ResolverFile {
  explicit ResolverFile(const std::string& netns) : directory("/etc/netns/" + netns) {
    std::filesystem::create_directories(directory);
    std::ofstream(directory / "resolv.conf") << "nameserver 127.0.0.1\n";
  }
  ~ResolverFile() { std::filesystem::remove_all(directory); }
  std::filesystem::path directory;
};

std::optional<Measurement> measure(const Mode& mode, int seconds) {
  Netns a;
  Netns b;
  if (!a.created() || !b.created()) return std::nullopt;
  ResolverFile resolverA(a.name());
  ResolverFile resolverB(b.name());
  boost::asio::io_context io;
  std::unique_ptr<TunDevice> tunA;
  std::unique_ptr<TunDevice> tunB;
  const TunOptions options{.name = "velmo0", .alias = {}, .mtu = 1420, .offloads = mode.offloads};
  a.run([&] { tunA = std::move(openTun(io, options).value()); });
  b.run([&] { tunB = std::move(openTun(io, options).value()); });
  a.ip("addr add 10.78.0.1/24 dev velmo0");
  b.ip("addr add 10.78.0.2/24 dev velmo0");

  Relay aToB(*tunA, *tunB, mode.batch);
  Relay bToA(*tunB, *tunA, mode.batch);
  aToB.start();
  bToA.start();
  std::thread wire([&] { io.run(); });

  runCommand("ip netns exec " + b.name() + " iperf3 -s -1 -D -B 10.78.0.2");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the server listen
  const double cpuBefore = cpuSeconds();
  const std::string report =
      runCommand("ip netns exec " + a.name() + " iperf3 -J -c 10.78.0.2 -t " + std::to_string(seconds));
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
