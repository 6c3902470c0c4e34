// The netstack against the kernel's own TCP and UDP: applications in a namespace whose routes all lead
// into the TUN device, the handler carrying each flow to real servers in a second namespace (the world
// is drawn in kernel_world.hpp). The kernel checks every checksum and sequence number we send.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio/connect.hpp>

#include <filesystem>
#include <fstream>

#include "netstack/tests/kernel_world.hpp"

namespace velmo::netstack::testing {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
// Each awaited operation hands back its error as a value instead of throwing it, so a test can
// compare the error and a helper can return what it has so far.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Both addresses lie outside the TUN device's own subnets, so the application reaches them over
// its default route, through the stack.
tcp::endpoint farEndpoint(bool v6, uint16_t port) {
  return {asio::ip::make_address(v6 ? "fd99:1::2" : "10.99.1.2"), port};
}

// An orderly end of stream leaves error clear, so a download cut short by a clean close shows only
// in bytes and hash.
struct Download {
  uint64_t bytes = 0;
  uint64_t hash = 0;
  boost::system::error_code error;
};

// Asks the source server for `size` bytes of the pattern `seed` and reads them, pausing `pause` after
// each read of `chunk` bytes (a slow reader).
asio::awaitable<Download> download(tcp::endpoint server, uint64_t size, uint64_t seed, size_t chunk = 65536,
                                   std::chrono::microseconds pause = {}) {
  Download result;
  tcp::socket socket(co_await asio::this_coro::executor);
  if (auto [error] = co_await socket.async_connect(server, kAwait); error) {
    result.error = error;
    co_return result;
  }
  // The size goes in the first eight bytes and the seed in the next eight, both in host byte
  // order; sourceSession() copies them out the same way on the same machine.
  std::array<uint8_t, 16> request{};
  std::memcpy(request.data(), &size, 8);
  std::memcpy(request.data() + 8, &seed, 8);
  (void)co_await asio::async_write(socket, asio::buffer(request), kAwait);
  std::vector<uint8_t> buffer(chunk);
  Fnv fnv;
  asio::steady_timer timer(socket.get_executor());
  for (;;) {
    auto [error, got] = co_await socket.async_read_some(asio::buffer(buffer), kAwait);
    if (error) {
      if (error != asio::error::eof) result.error = error;
      break;
    }
    fnv.add(std::span(buffer).first(got));
    result.bytes += got;
    // During the pause unread data stays in the kernel's receive buffer, and the shrinking window
    // is what slows the stack down.
    if (pause.count() > 0) {
      timer.expires_after(pause);
      (void)co_await timer.async_wait(kAwait);
    }
  }
  result.hash = fnv.hash;
  co_return result;
}

// Sends `size` pattern bytes to a sink, ends its side and reads the sink's count and hash.
asio::awaitable<std::pair<uint64_t, uint64_t>> upload(tcp::endpoint sink, uint64_t size, uint64_t seed) {
  tcp::socket socket(co_await asio::this_coro::executor);
  if (auto [error] = co_await socket.async_connect(sink, kAwait); error)
    co_return std::pair<uint64_t, uint64_t>{};
  Pattern pattern(seed);
  std::vector<uint8_t> chunk(65536);
  for (uint64_t left = size; left > 0;) {
    const size_t n = std::min<uint64_t>(left, chunk.size());
    pattern.fill(std::span(chunk).first(n));
    auto [error, written] = co_await asio::async_write(socket, asio::buffer(chunk.data(), n), kAwait);
    if (error) co_return std::pair<uint64_t, uint64_t>{};
    left -= n;
  }
  // Ends only the sending direction. The sink answers once it reads end of stream, so without this
  // both sides would wait for each other until the time limit.
  socket.shutdown(tcp::socket::shutdown_send);
  std::array<uint8_t, 16> answer{};
  auto [error, got] = co_await asio::async_read(socket, asio::buffer(answer), kAwait);
  if (error) co_return std::pair<uint64_t, uint64_t>{};
  std::pair<uint64_t, uint64_t> result;
  std::memcpy(&result.first, answer.data(), 8);
  std::memcpy(&result.second, answer.data() + 8, 8);
  co_return result;
}

// The parameter is true for IPv6 and false for IPv4. Each TEST_P below runs once per family, in a
// world that SetUp() builds anew.
class KernelTcp : public KernelWorld, public ::testing::WithParamInterface<bool> {
 public:
  bool v6() const { return GetParam(); }
};

TEST_P(KernelTcp, DownloadAndUploadArriveWhole) {
  constexpr uint64_t kSize = 24 << 20;
  inApp([&]() -> asio::awaitable<void> {
    const Download got = co_await download(farEndpoint(v6(), kSourcePort), kSize, 7);
    EXPECT_FALSE(got.error) << got.error.message();
    EXPECT_EQ(got.bytes, kSize);
    EXPECT_EQ(got.hash, patternHash(7, kSize));
    const auto sent = co_await upload(farEndpoint(v6(), kSinkPort), kSize, 8);
    EXPECT_EQ(sent.first, kSize);
    EXPECT_EQ(sent.second, patternHash(8, kSize));
  });
}

TEST_P(KernelTcp, CurlFetchesAFileWhole) {
  {
    // The enclosing block closes the stream, so the file is written out before curl asks for it.
    std::ofstream file(webRoot() + "/one-megabyte", std::ios::binary);
    std::vector<uint8_t> bytes(1 << 20);
    Pattern(3).fill(bytes);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string url =
      v6() ? "http://[fd99:1::2]:8080/one-megabyte" : "http://10.99.1.2:8080/one-megabyte";
  // cmp runs only if curl succeeded, so status 0 means that the transfer ended well and that the
  // copy equals the original.
  const test_support::CommandResult fetched = test_support::runShell(
      "ip netns exec " + app().name() + " curl -sS --max-time 60 -o " + webRoot() + "/fetched " + url +
      " 2>&1 && cmp " + webRoot() + "/one-megabyte " + webRoot() + "/fetched 2>&1");
  EXPECT_EQ(fetched.status, 0) << fetched.output;
}

TEST_P(KernelTcp, ManyParallelConnectionsEchoTheirOwnBytes) {
  constexpr int kConnections = 500;
  constexpr size_t kBytes = 32 * 1024;
  // The application, the handler and the echo server share this process, so a connection takes
  // three sockets: 500 connections need 1500 descriptors, more than the common soft limit of 1024.
  rlimit limit{8192, 8192};
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::atomic<int> whole{0};
  inApp([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // The coroutines reach their captures through this lambda object, so it has to outlive them;
    // the wait for allDone below keeps it in the frame until the last one ends.
    auto one = [&](int index) -> asio::awaitable<void> {
      tcp::socket socket(executor);
      if (auto [error] = co_await socket.async_connect(farEndpoint(v6(), kEchoPort), kAwait); error)
        co_return;
      std::vector<uint8_t> sent(kBytes), back(kBytes);
      // The index as seed gives each connection its own bytes, so data delivered to the wrong
      // connection fails the comparison.
      Pattern(static_cast<uint64_t>(index)).fill(sent);
      auto [writeError, written] = co_await asio::async_write(socket, asio::buffer(sent), kAwait);
      auto [readError, got] = co_await asio::async_read(socket, asio::buffer(back), kAwait);
      if (!writeError && !readError && back == sent) ++whole;
    };
    int done = 0;
    // Serves as an event: it does not expire by itself, and the last connection to finish cancels
    // it, which ends the wait below.
    asio::steady_timer allDone(executor, asio::steady_timer::time_point::max());
    for (int i = 0; i < kConnections; ++i) {
      asio::co_spawn(executor, one(i), [&](std::exception_ptr) {
        if (++done == kConnections) allDone.cancel();
      });
    }
    (void)co_await allDone.async_wait(kAwait);
  });
  EXPECT_EQ(whole.load(), kConnections);
}

TEST_P(KernelTcp, SlowApplicationReaderClosesTheWindowInsteadOfGrowingBuffers) {
  // 6 MiB in reads of at most 16 KiB takes 384 reads or more, so the pauses alone last at least
  // 768 ms, long enough for many samples of the buffers.
  constexpr uint64_t kSize = 6 << 20;
  (void)peakBuffered();
  inApp([&]() -> asio::awaitable<void> {
    // 16 KiB per 2 ms: about 8 MB/s, well below what the far server could send.
    const Download got = co_await download(farEndpoint(v6(), kSourcePort), kSize, 11, 16384, 2ms);
    EXPECT_FALSE(got.error) << got.error.message();
    EXPECT_EQ(got.bytes, kSize);
    EXPECT_EQ(got.hash, patternHash(11, kSize));
  });
  // The bound is the receive and send buffer of one connection, as the test opens just one. It
  // fits only while the fixture's _options keep the default sizes.
  const StackOptions defaults;
  EXPECT_LE(peakBuffered(), defaults.receiveBuffer + defaults.sendBuffer);
}

TEST_P(KernelTcp, SlowFarReaderStallsTheApplicationInsteadOfGrowingBuffers) {
  // The slow sink takes at most 4 KiB per millisecond, so 6 MiB needs at least 1536 reads. Once
  // the far socket is full, appToFar() waits in its write and stops reading from the stack.
  constexpr uint64_t kSize = 6 << 20;
  (void)peakBuffered();
  inApp([&]() -> asio::awaitable<void> {
    const auto sent = co_await upload(farEndpoint(v6(), kSlowSinkPort), kSize, 12);
    EXPECT_EQ(sent.first, kSize);
    EXPECT_EQ(sent.second, patternHash(12, kSize));
  });
  const StackOptions defaults;
  EXPECT_LE(peakBuffered(), defaults.receiveBuffer + defaults.sendBuffer);
}

TEST_P(KernelTcp, FarResetReachesTheApplicationAsAReset) {
  inApp([&]() -> asio::awaitable<void> {
    tcp::socket socket(co_await asio::this_coro::executor);
    auto [connectError] = co_await socket.async_connect(farEndpoint(v6(), kResetPort), kAwait);
    EXPECT_FALSE(connectError) << connectError.message();
    std::vector<uint8_t> buffer(4096);
    size_t total = 0;
    boost::system::error_code error;
    for (;;) {
      auto [readError, got] = co_await socket.async_read_some(asio::buffer(buffer), kAwait);
      // The server sends 1000 bytes and resets 100 ms later, so the data has to arrive in full
      // before the error does.
      total += got;
      if (readError) {
        error = readError;
        break;
      }
    }
    EXPECT_EQ(total, 1000u);
    EXPECT_EQ(error, asio::error::connection_reset) << error.message();
  });
}

TEST_P(KernelTcp, RefusedDestinationRefusesTheConnection) {
  inApp([&]() -> asio::awaitable<void> {
    tcp::socket socket(co_await asio::this_coro::executor);
    const auto started = std::chrono::steady_clock::now();
    // The time check below tells a real refusal from a SYN left unanswered, which the kernel would
    // go on repeating for much longer.
    auto [error] = co_await socket.async_connect(farEndpoint(v6(), kClosedPort), kAwait);
    EXPECT_EQ(error, asio::error::connection_refused) << error.message();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  });
  EXPECT_GE(counters().refusedTcp, 1u);
}

TEST_P(KernelTcp, HalfCloseLetsTheOtherDirectionFinish) {
  // The application ends its side first; the sink still answers afterwards, through the stack.
  inApp([&]() -> asio::awaitable<void> {
    const auto sent = co_await upload(farEndpoint(v6(), kSinkPort), 100'000, 5);
    EXPECT_EQ(sent.first, 100'000u);
    EXPECT_EQ(sent.second, patternHash(5, 100'000));
  });
}

INSTANTIATE_TEST_SUITE_P(Families, KernelTcp, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "IPv6" : "IPv4"; });

using KernelUdp = KernelWorld;

TEST_F(KernelUdp, DnsOverUdpIsAnsweredByTheFarServer) {
  std::ofstream(std::filesystem::path("/etc/netns") / app().name() / "resolv.conf");
  std::filesystem::create_directories(std::filesystem::path("/etc/netns") / app().name());
  // ip netns exec lays the files from the namespace's directory under /etc/netns over /etc for its
  // command, so getent asks the far server while the host's resolver settings stay untouched.
  std::ofstream(std::filesystem::path("/etc/netns") / app().name() / "resolv.conf")
      << "nameserver 10.99.1.2\n";
  const test_support::CommandResult lookup =
      test_support::runShell("ip netns exec " + app().name() + " getent ahostsv4 example.test 2>&1");
  std::filesystem::remove_all(std::filesystem::path("/etc/netns") / app().name());
  EXPECT_EQ(lookup.status, 0) << lookup.output;
  EXPECT_NE(lookup.output.find("10.1.2.3"), std::string::npos) << lookup.output;
}

TEST_F(KernelUdp, IcmpIsDroppedAndCounted) {
  // The handler carries TCP and UDP only, so both echo requests go unanswered and ping reports
  // failure; the counter must have seen the two.
  const test_support::CommandResult ping =
      test_support::runShell("ip netns exec " + app().name() + " ping -c 2 -i 0.2 -W 1 10.99.1.2 2>&1");
  EXPECT_NE(ping.status, 0) << "ICMP is not carried";
  EXPECT_GE(counters().icmp, 2u);
}

}  // namespace
}  // namespace velmo::netstack::testing
