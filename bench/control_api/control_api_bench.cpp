// The control API under status polling: keep-alive clients each send GET /v1/status, wait for the answer
// and send the next, as fast as the server allows. The server and the load run as separate processes so
// that each can be pinned to its own cores.
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

int serve() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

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
  int signal = 0;
  sigwait(&stop, &signal);
  (*server)->stop();
  return 0;
}

struct Totals {
  std::mutex mutex;
  std::vector<double> latenciesUs;
  uint64_t failures = 0;
};

asio::awaitable<void> client(tcp::endpoint endpoint, std::string request, Clock::time_point measureFrom,
                             Clock::time_point end, Totals& totals) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  co_await socket.async_connect(endpoint, asio::use_awaitable);
  socket.set_option(tcp::no_delay(true));
  boost::beast::flat_buffer buffer;
  std::vector<double> latencies;
  latencies.reserve(1 << 16);
  uint64_t failures = 0;
  for (;;) {
    const auto sent = Clock::now();
    if (sent >= end) break;
    auto [writeError, written] =
        co_await asio::async_write(socket, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
    http::response<http::string_body> response;
    auto [readError, read] =
        co_await http::async_read(socket, buffer, response, asio::as_tuple(asio::use_awaitable));
    if (writeError || readError || response.result_int() != 200) {
      ++failures;
      break;
    }
    if (sent >= measureFrom) {
      latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
  }
  std::lock_guard lock(totals.mutex);
  totals.latenciesUs.insert(totals.latenciesUs.end(), latencies.begin(), latencies.end());
  totals.failures += failures;
}

int load(uint16_t port, const std::string& token, int seconds, int clients) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  const std::string request = "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  asio::io_context io;
  Totals totals;
  const auto measureFrom = Clock::now() + std::chrono::seconds(1);
  const auto end = measureFrom + std::chrono::seconds(seconds);
  for (int i = 0; i < clients; ++i) {
    asio::co_spawn(io, client(endpoint, request, measureFrom, end, totals), asio::detached);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();

  auto& l = totals.latenciesUs;
  std::sort(l.begin(), l.end());
  auto percentile = [&](double p) { return l.empty() ? 0.0 : l[static_cast<size_t>(p * (l.size() - 1))]; };
  std::printf(
      "clients %d, %d s: %zu requests, %.0f requests/s, p50 %.0f us, p99 %.0f us, max %.0f us, failures "
      "%lu\n",
      clients, seconds, l.size(), static_cast<double>(l.size()) / seconds, percentile(0.50), percentile(0.99),
      l.empty() ? 0.0 : l.back(), static_cast<unsigned long>(totals.failures));
  return totals.failures == 0 ? 0 : 1;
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
  std::fprintf(stderr, "usage: %s serve | load <port> <token> [seconds] [clients]\n", argv[0]);
  return 2;
}
