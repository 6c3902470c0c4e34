// Time and heap allocations of the route lists a start request carries, with every bypass country and
// the WireGuard tunnel list: the median over many runs on one core. Not run by CI:
//   taskset -c 0 route_lists_bench [runs]

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "client/lib/core/vpn/bypass.hpp"
#include "client/lib/core/vpn/lan_routes.hpp"

namespace {
std::atomic<long> allocations{0};
}

// Every heap allocation of the process, Qt's included: the program's own malloc is found before libc's,
// and passes on to glibc's allocator, which its free, realloc and calloc share.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* malloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 51;
  using namespace velmo::client;

  QList<Cidr> bypass;
  auto load = BypassRoutes::load({"ru", "ua", "by", "kz"});
  bool done = false;
  [](QCoro::Task<QList<Cidr>> task, QList<Cidr>& out, bool& finished) -> QCoro::Task<> {
    out = co_await std::move(task);
    finished = true;
  }(std::move(load), bypass, done);
  while (!done) app.processEvents();
  const QStringList tunnel{"10.7.0.2/16", "10.7.0.1/32"};

  for (RouteStyle style : {RouteStyle::excluded, RouteStyle::included}) {
    std::vector<double> milliseconds;
    std::vector<long> counts;
    qsizetype entries = 0;
    for (int run = 0; run < runs; ++run) {
      const long before = allocations.load();
      const auto start = std::chrono::steady_clock::now();
      const LanRoutes routes = LanRoutes::limited(bypass, tunnel, style);
      milliseconds.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      counts.push_back(allocations.load() - before);
      entries = routes.selected().size();
    }
    std::ranges::sort(milliseconds);
    std::ranges::sort(counts);
    std::printf("limited %-8s bypass=%lld entries=%lld median %.2f ms (target < 20), %ld allocations\n",
                style == RouteStyle::excluded ? "excluded" : "included",
                static_cast<long long>(bypass.size()), static_cast<long long>(entries),
                milliseconds[milliseconds.size() / 2], counts[counts.size() / 2]);
  }
  return 0;
}
