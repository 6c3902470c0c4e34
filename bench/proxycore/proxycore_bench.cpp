// One TCP stream through the outbound against plain TCP, in one run:
//
//   proxycore_bench serve <sink port> <echo port> <source port>
//       the far end, beside the node: a sink that reads to the end and then closes, an echo server, and a
//       source that sends as many bytes as the 8-byte big-endian count it is sent, then closes
//   proxycore_bench client <server ip> <sink port> <echo port> <source port> <vision port> <xhttp port>
//                          <public key> <server name> <short id> <user> <megabytes>
//       uploads <megabytes> to the sink and downloads as many from the source, over plain TCP, through
//       Vision on TCP and through XHTTP, five rounds, and prints each median throughput with its ratio to
//       plain TCP; then, through a relay in this process that delays every byte by 10 ms each way (the
//       kernel here has no netem), times in round trips how long
//       after the TCP connect the first echoed byte comes back through each transport.
//
// Not run by CI; bench/proxycore/throughput.sh sets up the namespaces and the node.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <string>
#include <vector>

#include "common/asio/spawn_logged.hpp"
#include "proxycore/outbound/proxy_outbound.hpp"
#include "proxycore/reality/reality_settings.hpp"
#include "proxycore/stream/tcp_stream.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace velmo;
using namespace velmo::proxycore;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> sink(tcp::socket socket) {
  std::vector<uint8_t> buffer(256 * 1024);
  for (;;) {
    auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), kTuple);
    if (error) break;
  }
}

asio::awaitable<void> source(tcp::socket socket) {
  std::array<uint8_t, 8> request{};
  auto [error, count] = co_await asio::async_read(socket, asio::buffer(request), kTuple);
  if (error) co_return;
  uint64_t total = 0;
  for (uint8_t byte : request) total = total << 8 | byte;
  std::vector<uint8_t> chunk(256 * 1024, 0xa5);
  for (uint64_t sent = 0; sent < total;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), total - sent));
    auto [writeError, written] = co_await asio::async_write(socket, asio::buffer(chunk.data(), n), kTuple);
    if (writeError) co_return;
    sent += n;
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> echo(tcp::socket socket) {
  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), kTuple);
    if (error) break;
    auto [writeError, written] =
        co_await asio::async_write(socket, asio::buffer(buffer.data(), count), kTuple);
    if (writeError) break;
  }
}

template <typename Serve>
asio::awaitable<void> listen(uint16_t port, Serve serve) {
  tcp::acceptor acceptor(co_await asio::this_coro::executor, tcp::endpoint(tcp::v4(), port));
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kTuple);
    if (error) co_return;
    socket.set_option(tcp::no_delay(true));
    velmo::spawnLogged(acceptor.get_executor(), serve(std::move(socket)), "proxycore bench: serve");
  }
}

// Forwards connections on a loopback port to `target`, holding every chunk for `delay` in each direction,
// in order: a round trip of 2 * delay on top of the link's own. Connecting to it costs no delay, so a
// stream's time to its first byte counts from the end of its TCP connect.
class DelayRelay {
 public:
  DelayRelay(asio::io_context& io, tcp::endpoint target, std::chrono::milliseconds delay)
      : _acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), _target(target), _delay(delay) {
    velmo::spawnLogged(io, acceptLoop(), "proxycore bench: acceptLoop");
  }
  [[nodiscard]] tcp::endpoint endpoint() const { return _acceptor.local_endpoint(); }
  void stop() {
    boost::system::error_code ignored;
    _acceptor.close(ignored);
  }

 private:
  struct Chunk {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
  };

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [error, local] = co_await _acceptor.async_accept(kTuple);
      if (error) co_return;
      auto near = std::make_shared<tcp::socket>(std::move(local));
      auto far = std::make_shared<tcp::socket>(_acceptor.get_executor());
      if (auto [connectError] = co_await far->async_connect(_target, kTuple); connectError) continue;
      near->set_option(tcp::no_delay(true));
      far->set_option(tcp::no_delay(true));
      velmo::spawnLogged(_acceptor.get_executor(), forward(near, far), "proxycore bench: forward");
      velmo::spawnLogged(_acceptor.get_executor(), forward(far, near), "proxycore bench: forward");
    }
  }

  asio::awaitable<void> forward(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    auto queue = std::make_shared<std::deque<Chunk>>();
    auto wake = std::make_shared<asio::steady_timer>(_acceptor.get_executor());
    auto ended = std::make_shared<bool>(false);
    velmo::spawnLogged(_acceptor.get_executor(), deliver(queue, wake, ended, to), "proxycore bench: deliver");
    std::vector<uint8_t> buffer(256 * 1024);
    for (;;) {
      auto [error, count] = co_await from->async_read_some(asio::buffer(buffer), kTuple);
      if (error) break;
      queue->push_back({Clock::now() + _delay, {buffer.begin(), buffer.begin() + static_cast<long>(count)}});
      wake->cancel();
    }
    *ended = true;
    wake->cancel();
  }

  static asio::awaitable<void> deliver(std::shared_ptr<std::deque<Chunk>> queue,
                                       std::shared_ptr<asio::steady_timer> wake, std::shared_ptr<bool> ended,
                                       std::shared_ptr<tcp::socket> to) {
    for (;;) {
      if (queue->empty()) {
        if (*ended) break;
        wake->expires_at(Clock::time_point::max());
        (void)co_await wake->async_wait(kTuple);
        continue;
      }
      wake->expires_at(queue->front().due);
      (void)co_await wake->async_wait(kTuple);
      if (Clock::now() < queue->front().due) continue;
      auto chunk = std::move(queue->front());
      queue->pop_front();
      auto [error, written] = co_await asio::async_write(*to, asio::buffer(chunk.bytes), kTuple);
      if (error) break;
    }
    boost::system::error_code ignored;
    to->shutdown(tcp::socket::shutdown_send, ignored);
  }

  tcp::acceptor _acceptor;
  tcp::endpoint _target;
  std::chrono::milliseconds _delay;
};

using StreamOpener = std::function<asio::awaitable<Result<std::unique_ptr<ByteStream>>>()>;

// Seconds to upload `total` bytes and see the far end close after it has read them all.
asio::awaitable<Result<double>> upload(const StreamOpener& open, size_t total) {
  auto stream = co_await open();
  if (!stream) co_return std::unexpected(stream.error());
  std::vector<uint8_t> chunk(64 * 1024, 0x5a);
  const auto start = Clock::now();
  for (size_t sent = 0; sent < total; sent += chunk.size()) {
    if (auto written = co_await (*stream)->write(chunk); !written) co_return std::unexpected(written.error());
  }
  if (auto ended = co_await (*stream)->shutdown(); !ended) co_return std::unexpected(ended.error());
  std::array<uint8_t, 16> rest;
  for (;;) {
    auto count = co_await (*stream)->readSome(rest);
    if (!count || *count == 0) break;
  }
  co_return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds from asking the source for `total` bytes to the end of the stream after them.
asio::awaitable<Result<double>> download(const StreamOpener& open, size_t total) {
  auto stream = co_await open();
  if (!stream) co_return std::unexpected(stream.error());
  std::array<uint8_t, 8> request{};
  for (size_t i = 0; i < request.size(); ++i)
    request[i] = static_cast<uint8_t>(uint64_t{total} >> (56 - 8 * i));
  const auto start = Clock::now();
  if (auto written = co_await (*stream)->write(request); !written) co_return std::unexpected(written.error());
  std::vector<uint8_t> buffer(256 * 1024);
  size_t received = 0;
  for (;;) {
    auto count = co_await (*stream)->readSome(buffer);
    if (!count) co_return std::unexpected(count.error());
    if (*count == 0) break;
    received += *count;
  }
  if (received != total) co_return std::unexpected(Error("the download ended early"));
  co_return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds from opening (TCP connect included) to the first echoed byte.
asio::awaitable<Result<double>> firstByte(const StreamOpener& open) {
  const auto start = Clock::now();
  auto stream = co_await open();
  if (!stream) co_return std::unexpected(stream.error());
  const std::array<uint8_t, 1> ping{'p'};
  if (auto written = co_await (*stream)->write(ping); !written) co_return std::unexpected(written.error());
  std::array<uint8_t, 1> pong{};
  auto count = co_await (*stream)->readSome(pong);
  if (!count || *count == 0) co_return std::unexpected(Error("no echo"));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  (*stream)->close();
  co_return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int runClient(char** argv) {
  const auto server = asio::ip::make_address(argv[0]);
  const auto port = [](const char* text) { return static_cast<uint16_t>(std::stoi(text)); };
  const uint16_t sinkPort = port(argv[1]), echoPort = port(argv[2]), sourcePort = port(argv[3]);
  const size_t total = std::stoul(argv[10]) * 1024 * 1024;

  asio::io_context io;
  const auto destination = [](uint16_t p) {
    return vless::Destination::ip(IpAddress::v4({127, 0, 0, 1}), p);
  };
  auto makeOutbound = [&](Transport transport, tcp::endpoint node) {
    outbound::ProxyOutboundSettings settings;
    settings.server = node;
    settings.user = *vless::UserId::parse(argv[9]);
    settings.flow = transport == Transport::raw ? "xtls-rprx-vision" : "";
    settings.serverName = argv[7];
    settings.reality.serverPublicKey = *reality::parsePublicKey(argv[6]);
    settings.reality.shortId = *reality::parseShortId(argv[8]);
    settings.transport = transport;
    settings.xhttp.path = "/xh";
    return std::move(*outbound::ProxyOutbound::create(io.get_executor(), std::move(settings)));
  };
  const tcp::endpoint visionNode{server, port(argv[4])}, xhttpNode{server, port(argv[5])};
  const tcp::endpoint sinkServer{server, sinkPort}, echoServer{server, echoPort},
      sourceServer{server, sourcePort};

  const auto plain = [&io](tcp::endpoint at) -> StreamOpener {
    return [&io, at]() -> asio::awaitable<Result<std::unique_ptr<ByteStream>>> {
      tcp::socket socket(io);
      auto [error] = co_await socket.async_connect(at, kTuple);
      if (error) co_return std::unexpected(Error::system("connect", error));
      socket.set_option(tcp::no_delay(true));
      co_return std::make_unique<TcpStream>(std::move(socket));
    };
  };
  const auto through = [](outbound::ProxyOutbound& o, vless::Destination d) -> StreamOpener {
    return [&o, d]() { return o.openTcp(d); };
  };

  auto task = [&]() -> asio::awaitable<int> {
    {
      auto vision = makeOutbound(Transport::raw, visionNode);
      auto xhttp = makeOutbound(Transport::xhttp, xhttpNode);
      struct Path {
        const char* name;
        StreamOpener toSink, toSource;
      };
      const Path paths[] = {
          {"tcp", plain(sinkServer), plain(sourceServer)},
          {"vision", through(*vision, destination(sinkPort)), through(*vision, destination(sourcePort))},
          {"xhttp", through(*xhttp, destination(sinkPort)), through(*xhttp, destination(sourcePort))}};
      // Rounds go through every path in turn, so a slow spell of the machine touches all of them alike;
      // each path's figure is its median.
      constexpr size_t kRounds = 5;
      std::vector<double> upSeconds[std::size(paths)], downSeconds[std::size(paths)];
      for (size_t round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < std::size(paths); ++i) {
          if (round == 0) (void)co_await upload(paths[i].toSink, total / 10);  // warms the pool and the node
          auto up = co_await upload(paths[i].toSink, total);
          auto down = co_await download(paths[i].toSource, total);
          if (!up || !down) {
            std::cerr << paths[i].name << ": " << (up ? down.error() : up.error()).text() << '\n';
            co_return 1;
          }
          upSeconds[i].push_back(*up);
          downSeconds[i].push_back(*down);
        }
      }
      const auto rate = [total](double seconds) { return double(total) * 8 / seconds / 1e9; };
      const double uploadReference = rate(median(upSeconds[0])),
                   downloadReference = rate(median(downSeconds[0]));
      for (size_t i = 0; i < std::size(paths); ++i) {
        const double upRate = rate(median(upSeconds[i])), downRate = rate(median(downSeconds[i]));
        std::printf("%-7s upload %8.3f Gbit/s  ratio %.2f   download %8.3f Gbit/s  ratio %.2f\n",
                    paths[i].name, upRate, upRate / uploadReference, downRate, downRate / downloadReference);
      }
    }

    const auto delay = std::chrono::milliseconds(10);
    DelayRelay visionRelay(io, visionNode, delay), xhttpRelay(io, xhttpNode, delay),
        echoRelay(io, echoServer, delay);
    std::vector<double> echoRtt;
    {
      auto stream = co_await plain(echoRelay.endpoint())();
      if (!stream) co_return 1;
      for (int i = 0; i < 9; ++i) {
        const std::array<uint8_t, 1> ping{'p'};
        const auto sent = Clock::now();
        (void)co_await (*stream)->write(ping);
        std::array<uint8_t, 1> pong{};
        (void)co_await (*stream)->readSome(pong);
        echoRtt.push_back(std::chrono::duration<double>(Clock::now() - sent).count());
      }
    }
    const double rtt = median(echoRtt);
    std::printf("round trip %.2f ms (relay delay %lld ms each way)\n", rtt * 1e3,
                static_cast<long long>(delay.count()));
    auto vision = makeOutbound(Transport::raw, visionRelay.endpoint());
    auto xhttp = makeOutbound(Transport::xhttp, xhttpRelay.endpoint());
    const std::pair<const char*, StreamOpener> paths[] = {{"tcp", plain(echoRelay.endpoint())},
                                                          {"vision", through(*vision, destination(echoPort))},
                                                          {"xhttp", through(*xhttp, destination(echoPort))}};
    for (const auto& [name, open] : paths) {
      // The first stream of an outbound opens its node connection; XHTTP runs later streams on it.
      std::vector<double> times;
      for (int i = 0; i < 9; ++i) {
        auto seconds = co_await firstByte(open);
        if (!seconds) {
          std::cerr << name << ": " << seconds.error().text() << '\n';
          co_return 1;
        }
        times.push_back(*seconds);
      }
      const double cold = times.front() / rtt;
      const double warm = median({times.begin() + 1, times.end()}) / rtt;
      // One round trip is the echo itself; the rest is what the transport adds after the TCP connect.
      std::printf(
          "%-7s first echoed byte after TCP connect: %.2f round trips (transport %.2f); later streams %.2f\n",
          name, cold, cold - 1, warm);
    }
    vision->close();
    xhttp->close();
    visionRelay.stop();
    xhttpRelay.stop();
    echoRelay.stop();
    co_return 0;
  };
  int outcome = 1;
  asio::co_spawn(io, task(), [&](std::exception_ptr error, int value) {
    outcome = error ? 1 : value;
    io.stop();
  });
  io.run();
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "serve") {
    asio::io_context io;
    velmo::spawnLogged(io, listen(static_cast<uint16_t>(std::stoi(argv[2])), sink),
                       "proxycore bench: listen");
    velmo::spawnLogged(io, listen(static_cast<uint16_t>(std::stoi(argv[3])), echo),
                       "proxycore bench: listen");
    velmo::spawnLogged(io, listen(static_cast<uint16_t>(std::stoi(argv[4])), source),
                       "proxycore bench: listen");
    io.run();
    return 0;
  }
  if (argc == 13 && std::string(argv[1]) == "client") return runClient(argv + 2);
  std::cerr << "usage: proxycore_bench serve <sink port> <echo port> <source port>\n"
               "       proxycore_bench client <server ip> <sink port> <echo port> <source port> <vision port>"
               " <xhttp port>"
               " <public key> <server name> <short id> <user> <megabytes>\n";
  return 2;
}
