// The control API under status polling: keep-alive clients each send GET /v1/status, wait for the answer
// and send the next, as fast as the server allows. The server and the load run as separate processes so
// that each can be pinned to its own cores.
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "common/asio/spawn_logged.hpp"
#include "common/hex.hpp"
#include "common/secure_random.hpp"
#include "service/cmd/control_server.hpp"
#include "service/tunnelcore/tunnel_library.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace velmo::cmd;

void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void blockStopSignals(sigset_t& stop) {
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

// Peak and current resident memory of this process, from /proc/self/status.
std::string memoryLine() {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::string out;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:") || line.starts_with("VmRSS:")) out += line + "  ";
  }
  return out;
}

int serve() {
  sigset_t stop;
  blockStopSignals(stop);

  std::array<uint8_t, 32> secret{};
  if (!velmo::secureRandom(secret)) return 1;
  const std::string token = velmo::toHex(secret);
  Logger log;
  auto library = velmo::tunnelcore::makeTunnelLibrary();
  Engine engine(*library, log);
  ControlOptions options;
  options.port = 0;
  if (const char* threads = std::getenv("VELMO_BENCH_THREADS"))
    options.threads = static_cast<unsigned>(std::atoi(threads));
  auto server = startControl(engine, token, log, options);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().text().c_str());
    return 1;
  }
  std::printf("%u %s\n", (*server)->port(), token.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "serving: %s\n", memoryLine().c_str());
  int signal = 0;
  sigwait(&stop, &signal);
  std::fprintf(stderr, "stopping: %s\n", memoryLine().c_str());
  (*server)->stop();
  return 0;
}

struct Totals {
  std::mutex mutex;
  std::vector<double> latenciesUs;
  uint64_t failures = 0;
  uint64_t reconnects = 0;
  double slowestFirstAnswerMs = 0;  // from the start of a client to its first answer
};

// An honest client: keep-alive status polls back to back. A connection the server closes (to make room
// for others, say) is opened again, as the service's client does; the request is then sent again.
asio::awaitable<void> client(tcp::endpoint endpoint, std::string request, Clock::time_point measureFrom,
                             Clock::time_point end, Totals& totals) {
  auto executor = co_await asio::this_coro::executor;
  const auto began = Clock::now();
  std::optional<double> firstAnswerMs;
  std::vector<double> latencies;
  latencies.reserve(1 << 16);
  uint64_t failures = 0;
  uint64_t reconnects = 0;
  while (Clock::now() < end) {
    tcp::socket socket(executor);
    auto [connectError] = co_await socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
    if (connectError) {
      ++failures;
      continue;
    }
    socket.set_option(tcp::no_delay(true));
    boost::beast::flat_buffer buffer;
    for (;;) {
      const auto sent = Clock::now();
      if (sent >= end) break;
      auto [writeError, written] =
          co_await asio::async_write(socket, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
      http::response<http::string_body> response;
      auto [readError, read] =
          co_await http::async_read(socket, buffer, response, asio::as_tuple(asio::use_awaitable));
      if (writeError || readError) {
        ++reconnects;
        break;
      }
      if (response.result_int() != 200) ++failures;
      if (!firstAnswerMs)
        firstAnswerMs = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
      if (sent >= measureFrom) {
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      }
    }
  }
  std::lock_guard lock(totals.mutex);
  totals.latenciesUs.insert(totals.latenciesUs.end(), latencies.begin(), latencies.end());
  totals.failures += failures;
  totals.reconnects += reconnects;
  totals.slowestFirstAnswerMs = std::max(totals.slowestFirstAnswerMs, firstAnswerMs.value_or(1e9));
}

struct HostileCounters {
  std::atomic<uint64_t> opened{0};
  std::atomic<int64_t> open{0};
};

// A hostile connection: sends `opening` (a head cut short, or a head and a body cut short), then one byte a
// second, and opens itself again whenever the server closes it, until `stop` is set.
asio::awaitable<void> hostile(tcp::endpoint endpoint, std::string opening, const std::atomic<bool>& stop,
                              HostileCounters& counters) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
  while (!stop) {
    tcp::socket socket(executor);
    auto [connectError] = co_await socket.async_connect(endpoint, tuple);
    if (connectError) continue;
    ++counters.opened;
    ++counters.open;
    auto [writeError, written] = co_await asio::async_write(socket, asio::buffer(opening), tuple);
    asio::steady_timer tick(executor);
    while (!writeError && !stop) {
      tick.expires_after(std::chrono::seconds(1));
      // Wakes at the tick, or at once when the server answers or closes.
      auto woken = co_await (tick.async_wait(tuple) || socket.async_wait(tcp::socket::wait_read, tuple));
      if (woken.index() == 1) break;
      char byte = 'x';
      std::tie(writeError, written) = co_await asio::async_write(socket, asio::buffer(&byte, 1), tuple);
    }
    --counters.open;
  }
}

int load(uint16_t port, const std::string& token, int seconds, int clients) {
  raiseDescriptorLimit();
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  const std::string request = "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  asio::io_context io;
  Totals totals;
  const auto measureFrom = Clock::now() + std::chrono::seconds(1);
  const auto end = measureFrom + std::chrono::seconds(seconds);
  for (int i = 0; i < clients; ++i) {
    velmo::spawnLogged(io, client(endpoint, request, measureFrom, end, totals), "client");
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();

  auto& l = totals.latenciesUs;
  std::sort(l.begin(), l.end());
  auto percentile = [&](double p) { return l.empty() ? 0.0 : l[static_cast<size_t>(p * (l.size() - 1))]; };
  std::printf(
      "clients %d, %d s: %zu requests, %.0f requests/s, p50 %.0f us, p99 %.0f us, max %.0f us, failures "
      "%lu, reconnects %lu, slowest first answer %.0f ms\n",
      clients, seconds, l.size(), static_cast<double>(l.size()) / seconds, percentile(0.50), percentile(0.99),
      l.empty() ? 0.0 : l.back(), static_cast<unsigned long>(totals.failures),
      static_cast<unsigned long>(totals.reconnects), totals.slowestFirstAnswerMs);
  std::printf("result %.0f %.0f\n", static_cast<double>(l.size()) / seconds, percentile(0.99));
  return totals.failures == 0 ? 0 : 1;
}

// Holds `count` hostile connections open until SIGINT or SIGTERM. Half send most of a head of the largest
// size and then a byte a second; half send a whole head with the token (which any local program can read)
// and most of a body of the largest size, then a byte a second.
int holdHostile(uint16_t port, const std::string& token, int count) {
  sigset_t stopSignals;
  blockStopSignals(stopSignals);
  raiseDescriptorLimit();
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  const std::string slowHead = "GET /v1/status HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(7900, 'a');
  const std::string slowBody = "POST /v1/wireguard HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                               "\r\nContent-Length: 65536\r\n\r\n{\"nodeCode\":\"" + std::string(60000, 'n');
  asio::io_context io;
  std::atomic<bool> stop{false};
  HostileCounters counters;
  for (int i = 0; i < count; ++i) {
    velmo::spawnLogged(io, hostile(endpoint, i % 2 ? slowBody : slowHead, stop, counters), "hostile");
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });
  const auto began = Clock::now();
  int signal = 0;
  sigwait(&stopSignals, &signal);
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::printf(
      "hostile: %d held, %ld open at the end, opened again %.0f times a second after the server closed "
      "them\n",
      count, static_cast<long>(counters.open.load()),
      static_cast<double>(counters.opened.load() - static_cast<uint64_t>(count)) / seconds);
  std::fflush(stdout);
  stop = true;
  io.stop();
  for (auto& t : threads) t.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve") return serve();
  if (mode == "load" && argc >= 4) {
    const int seconds = argc > 4 ? std::stoi(argv[4]) : 10;
    const int clients = argc > 5 ? std::stoi(argv[5]) : 64;
    return load(static_cast<uint16_t>(std::stoi(argv[2])), argv[3], seconds, clients);
  }
  if (mode == "hostile" && argc >= 5) {
    return holdHostile(static_cast<uint16_t>(std::stoi(argv[2])), argv[3], std::stoi(argv[4]));
  }
  std::fprintf(stderr,
               "usage: %s serve | load <port> <token> [seconds] [clients] | hostile <port> <token> <count>\n",
               argv[0]);
  return 2;
}
