// Start-up of velmo-vpn on an Xvfb of its own: the time from starting the process to the client's first
// frame in the window, and the resident memory once the window has settled. The first start of a session
// finds no caches (the GL driver's shader cache among them); the rounds after it are the usual start.
// Not run by CI:
//   build/linux-release/bench/host/host_start_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/tests/host_process.hpp"
#include "host/tests/x11_display.hpp"

using namespace std::chrono_literals;
using velmo::host::test::HostProcess;
using velmo::host::test::HostSession;

namespace {

// A line of /proc/<pid>/status such as "VmRSS:" or "RssAnon:", in kB.
long statusKilobytes(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  }
  return -1;
}

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  velmo::host::test::VirtualDisplay display;
  if (display.name().isEmpty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", display.name().toUtf8().constData(), 1);

  HostSession session;
  double coldFirstFrameMs = 0;
  std::vector<double> firstFrameMs;
  std::vector<long> residentKb;
  std::vector<long> anonymousKb;  // what the process itself allocated, without mapped libraries
  for (int round = 0; round <= rounds; ++round) {
    const auto started = std::chrono::steady_clock::now();
    HostProcess host(session);
    if (!host.waitForOutput("first frame", 20s)) {
      std::fprintf(stderr, "round %d: no first frame\n%s\n", round, host.output().c_str());
      return 1;
    }
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (round == 0) {
      coldFirstFrameMs = elapsedMs;
    } else {
      firstFrameMs.push_back(elapsedMs);
    }
    std::this_thread::sleep_for(3s);  // the client's first requests and timers have run
    residentKb.push_back(statusKilobytes(int(host.pid()), "VmRSS:"));
    anonymousKb.push_back(statusKilobytes(int(host.pid()), "RssAnon:"));
  }
  std::printf("rounds %d after a first start\n", rounds);
  std::printf("first start to first frame: %.0f ms\n", coldFirstFrameMs);
  std::printf("start to first frame: median %.0f ms, max %.0f ms (target < 400 ms)\n", median(firstFrameMs),
              *std::max_element(firstFrameMs.begin(), firstFrameMs.end()));
  std::printf("resident memory after 3 s: median %.1f MB, max %.1f MB (target < 120 MB)\n",
              median(residentKb) / 1024.0, *std::max_element(residentKb.begin(), residentKb.end()) / 1024.0);
  std::printf("  of which anonymous: median %.1f MB\n", median(anonymousKb) / 1024.0);
  return 0;
}
