#pragma once
// The world of the kernel tests: the application's namespace, whose every route leads into the TUN
// device that the netstack serves, and the far namespace with the servers, where the test handler opens
// real sockets for each connection and flow the stack hands it.
//
//   ns app: kernel TCP/UDP ── default routes ── vns0 (TUN, offloads) 10.99.0.1/24, fd99::1/64
//                                                 │
//                                         netstack + SocketHandler   (threads in ns far)
//                                                 │ real sockets
//   ns far: lo 10.99.1.2, fd99:1::2 ── source :7001, sink :7002, echo :7003, reset :7004, slow sink :7005,
//                                       HTTP :8080 (python3 http.server), DNS :53

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <thread>

#include "netstack/netstack.hpp"
#include "tun/tests/netns_fixture.hpp"
#include "tun/tun_device.hpp"

namespace velmo::netstack::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

inline constexpr uint16_t kSourcePort = 7001;  // sends as many pattern bytes as the 8-byte request asks
inline constexpr uint16_t kSinkPort = 7002;    // reads to the end, answers count and hash (8 bytes each)
inline constexpr uint16_t kEchoPort = 7003;
inline constexpr uint16_t kResetPort = 7004;     // sends 1000 bytes, then resets
inline constexpr uint16_t kSlowSinkPort = 7005;  // the sink, reading 4 KiB per millisecond
inline constexpr uint16_t kClosedPort = 7009;    // nothing listens

// A deterministic byte stream and its FNV-1a hash, so both ends agree on what should arrive.
struct Pattern {
  uint64_t state;
  explicit Pattern(uint64_t seed) : state(seed * 0x9e3779b97f4a7c15ull + 1) {}
  void fill(std::span<uint8_t> out) {
    for (auto& b : out) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      b = static_cast<uint8_t>(state);
    }
  }
};
struct Fnv {
  uint64_t hash = 0xcbf29ce484222325ull;
  void add(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
  }
};
inline uint64_t patternHash(uint64_t seed, size_t size) {
  Pattern pattern(seed);
  Fnv fnv;
  std::vector<uint8_t> chunk(65536);
  while (size > 0) {
    const size_t n = std::min(size, chunk.size());
    pattern.fill(std::span(chunk).first(n));
    fnv.add(std::span(chunk).first(n));
    size -= n;
  }
  return fnv.hash;
}

// Carries each flow of the stack to its destination over a real socket.
class SocketHandler final : public Handler {
 public:
  asio::awaitable<void> serveTcp(TcpRequest request) override;
  asio::awaitable<void> serveUdp(UdpFlow flow) override;
  std::atomic<int> active{0};
};

class KernelWorld : public tun::testing::NetnsTest {
 public:
  void SetUp() override;
  void TearDown() override;

  test_support::NetworkNamespace& app() { return primary(); }
  test_support::NetworkNamespace& far() { return *_far; }
  // Runs `body` as a coroutine on a thread in the application's namespace, bounded by `limit`.
  void inApp(std::function<asio::awaitable<void>()> body,
             std::chrono::seconds limit = std::chrono::seconds(120));
  // The stack's counters, read on its thread.
  StackCounters counters();
  // Most bytes the stack held in its connections' buffers at any moment since the last call.
  size_t peakBuffered();
  std::string farAddress(bool v6) const { return v6 ? "fd99:1::2" : "10.99.1.2"; }
  const std::string& webRoot() const { return _webRoot; }

 protected:
  StackOptions _options;

 private:
  test_support::NetworkNamespace* _far = nullptr;
  asio::io_context _stackIo;
  asio::io_context _serverIo;
  std::unique_ptr<tun::TunDevice> _tun;
  SocketHandler _handler;
  std::unique_ptr<Stack> _stack;
  std::thread _stackThread, _serverThread;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> _stackWork, _serverWork;
  std::atomic<size_t> _peakBuffered{0};
  std::unique_ptr<asio::steady_timer> _sampler;
  std::string _webRoot;
};

}  // namespace velmo::netstack::testing
