// Two namespaces joined by a wire made of our TUN devices:
//
//   ns A: TCP client ── velmo0 10.78.0.1/24 ──┐          ┌── velmo0 10.78.0.2/24 ── TCP server :ns B
//                              fd00:78::1/64             fd00:78::2/64
//                                             └─ relay ──┘
//                                   batch reads, batch writes, both ways
//
// The kernel's TCP and UDP run at both ends and check every packet's checksum, so data that arrives
// intact shows that batch reads, the splitting of offloaded segments and the writes are all right.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "tun/tests/netns_fixture.hpp"
#include "tun/tests/relay.hpp"
#include "tun/tun_device.hpp"

namespace velmo::tun {
namespace {

using test_support::NetworkNamespace;
using testing::NetnsTest;
using testing::Relay;

constexpr size_t kTransferBytes = 8 << 20;
constexpr uint16_t kPort = 5001;  // in a namespace of its own

// A deterministic byte stream and its FNV-1a hash, so both ends agree on what should arrive.
uint64_t fnv(uint64_t hash, std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
  return hash;
}
constexpr uint64_t kFnvStart = 0xcbf29ce484222325ull;
std::vector<uint8_t> streamBytes(uint64_t seed) {
  std::vector<uint8_t> bytes(kTransferBytes);
  for (auto& b : bytes) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    b = static_cast<uint8_t>(seed);
  }
  return bytes;
}

void setTimeouts(int fd) {
  timeval limit{.tv_sec = 20, .tv_usec = 0};  // a bound against a hang, not a measurement
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool sendAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(sent));
  }
  return true;
}

// Reads to the end of the stream; returns the hash and the byte count.
std::pair<uint64_t, size_t> receiveAll(int fd) {
  std::vector<uint8_t> chunk(1 << 16);
  uint64_t hash = kFnvStart;
  size_t total = 0;
  for (;;) {
    const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (got <= 0) break;
    hash = fnv(hash, {chunk.data(), static_cast<size_t>(got)});
    total += static_cast<size_t>(got);
  }
  return {hash, total};
}

struct Family {
  const char* name;
  int domain;
  const char* client;  // with prefix length
  const char* server;
  const char* serverAddress;
};

sockaddr_storage address(const Family& family) {
  sockaddr_storage storage{};
  if (family.domain == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(kPort);
    inet_pton(AF_INET, family.serverAddress, &v4->sin_addr);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(kPort);
    inet_pton(AF_INET6, family.serverAddress, &v6->sin6_addr);
  }
  return storage;
}

socklen_t addressLength(const Family& family) {
  return family.domain == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

uint64_t linkPackets(NetworkNamespace& netns, const char* direction) {
  auto links = nlohmann::json::parse(netns.ip("-s -j link show dev velmo0").output, nullptr, false);
  if (!links.is_array() || links.empty()) return 0;
  return links[0]["stats64"][direction].value("packets", uint64_t{0});
}
// Packets the kernel handed to the device, and took from it.
uint64_t txPackets(NetworkNamespace& netns) { return linkPackets(netns, "tx"); }
uint64_t rxPackets(NetworkNamespace& netns) { return linkPackets(netns, "rx"); }

bool kernelAtLeast(int major, int minor) {
  utsname system{};
  if (::uname(&system) != 0) return false;
  int haveMajor = 0;
  int haveMinor = 0;
  if (std::sscanf(system.release, "%d.%d", &haveMajor, &haveMinor) != 2) return false;
  return haveMajor > major || (haveMajor == major && haveMinor >= minor);
}

struct RelayCase {
  Family family;
  bool offloads;
  size_t batch = 64;  // fewer buffers than one large segment becomes: the rest waits for the next read
};

// The two namespaces with their devices and the relay between them, running on a thread of its own.
class TunRelay : public NetnsTest, public ::testing::WithParamInterface<RelayCase> {
 public:
  void SetUp() override {
    NetnsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    _b = &addNamespace();
    ASSERT_TRUE(_b->ok());
    const Family& family = GetParam().family;
    const TunOptions options{
        .name = "velmo0", .alias = "velmo VPN", .mtu = 1420, .offloads = GetParam().offloads};
    for (auto [netns, device] : {std::pair{&a(), &_tunA}, std::pair{_b, &_tunB}}) {
      netns->run([&, device = device] {
        auto opened = openTun(_io, options);
        ASSERT_TRUE(opened.has_value()) << opened.error().text();
        *device = std::move(*opened);
      });
    }
    ASSERT_TRUE(_tunA && _tunB);
    const std::string nodad = family.domain == AF_INET6 ? " nodad" : "";
    checkedIp(a(), std::string("addr add ") + family.client + " dev velmo0" + nodad);
    checkedIp(b(), std::string("addr add ") + family.server + " dev velmo0" + nodad);
    _aToB.emplace(*_tunA, *_tunB, GetParam().batch);
    _bToA.emplace(*_tunB, *_tunA, GetParam().batch);
    _aToB->start();
    _bToA->start();
    _wire = std::thread([this] { _io.run(); });
  }

  void TearDown() override {
    if (_tunA) _tunA->close();
    if (_tunB) _tunB->close();
    if (_wire.joinable()) _wire.join();
    NetnsTest::TearDown();
  }

  NetworkNamespace& a() { return primary(); }
  NetworkNamespace& b() { return *_b; }
  const Family& family() const { return GetParam().family; }
  [[nodiscard]] uint64_t relayedFromA() const { return _aToB->packetsRead(); }

 private:
  NetworkNamespace* _b = nullptr;
  boost::asio::io_context _io;
  std::unique_ptr<TunDevice> _tunA;
  std::unique_ptr<TunDevice> _tunB;
  std::optional<Relay> _aToB;
  std::optional<Relay> _bToA;
  std::thread _wire;
};

TEST_P(TunRelay, TcpStreamsCrossTheWireIntactBothWays) {
  const auto upload = streamBytes(1);
  const auto download = streamBytes(2);
  std::promise<void> listening;
  std::pair<uint64_t, size_t> uploaded{};
  std::thread server = b().start([&] {
    const int listener = ::socket(family().domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_storage self = address(family());
    const bool bound =
        ::bind(listener, reinterpret_cast<const sockaddr*>(&self), addressLength(family())) == 0 &&
        ::listen(listener, 1) == 0;
    listening.set_value();
    if (!bound) return ::close(listener), void();
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (peer < 0) return;
    setTimeouts(peer);
    uploaded = receiveAll(peer);
    sendAll(peer, download);
    ::close(peer);
  });
  listening.get_future().wait();

  std::pair<uint64_t, size_t> downloaded{};
  bool sent = false;
  a().run([&] {
    const int fd = ::socket(family().domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setTimeouts(fd);
    const sockaddr_storage remote = address(family());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), addressLength(family())) == 0) {
      sent = sendAll(fd, upload);
      ::shutdown(fd, SHUT_WR);
      downloaded = receiveAll(fd);
    }
    ::close(fd);
  });
  server.join();

  EXPECT_TRUE(sent);
  EXPECT_EQ(uploaded.second, kTransferBytes);
  EXPECT_EQ(uploaded.first, fnv(kFnvStart, upload));
  EXPECT_EQ(downloaded.second, kTransferBytes);
  EXPECT_EQ(downloaded.first, fnv(kFnvStart, download));
  if (GetParam().offloads) {
    // The kernel counts each large segment it handed over once; the relay saw its pieces.
    EXPECT_GT(relayedFromA(), txPackets(a())) << "no segment was split";
    // And the relay's writes joined them again: B's kernel took fewer packets than were written.
    if (GetParam().batch > 1) {
      EXPECT_LT(rxPackets(b()), relayedFromA()) << "no segments were joined";
    }
  }
}

// A socket with UDP_SEGMENT sends ten datagrams in one call; with offloads they reach the device as one
// packet (Linux 6.2 and later) and must come out as the ten datagrams.
TEST_P(TunRelay, SegmentedUdpArrivesAsItsDatagrams) {
  constexpr size_t kDatagram = 1000;
  constexpr size_t kCount = 10;
  std::vector<uint8_t> burst(kDatagram * kCount);
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<uint8_t>(i * 31 + i / kDatagram);

  std::promise<void> bound;
  std::vector<std::vector<uint8_t>> received;
  std::thread server = b().start([&] {
    const int fd = ::socket(family().domain, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    setTimeouts(fd);
    const sockaddr_storage self = address(family());
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&self), addressLength(family())) == 0;
    bound.set_value();
    std::vector<uint8_t> datagram(65536);
    sockaddr_storage from{};
    while (ok && received.size() < kCount) {
      socklen_t fromLength = sizeof from;
      const ssize_t got = ::recvfrom(fd, datagram.data(), datagram.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got < 0) break;
      if (got == 1) {  // a readiness probe: answer it
        ::sendto(fd, datagram.data(), 1, 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
        continue;
      }
      received.emplace_back(datagram.begin(), datagram.begin() + got);
    }
    ::close(fd);
  });
  bound.get_future().wait();

  a().run([&] {
    const int fd = ::socket(family().domain, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_storage remote = address(family());
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&remote), addressLength(family())), 0);
    // Like ping, probe until the path answers (a new IPv6 link may drop the first packets), so the
    // burst itself is not lost.
    timeval probeWait{.tv_sec = 0, .tv_usec = 200'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &probeWait, sizeof probeWait);
    bool answered = false;
    for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
      uint8_t probe = 1;
      ::send(fd, &probe, 1, 0);
      answered = ::recv(fd, &probe, 1, 0) == 1;
    }
    ASSERT_TRUE(answered);
    const int segment = kDatagram;
    ASSERT_EQ(::setsockopt(fd, SOL_UDP, UDP_SEGMENT, &segment, sizeof segment), 0);
    EXPECT_EQ(::send(fd, burst.data(), burst.size(), 0), static_cast<ssize_t>(burst.size()));
    ::close(fd);
  });
  server.join();

  ASSERT_EQ(received.size(), kCount);
  for (size_t i = 0; i < kCount; ++i) {
    EXPECT_TRUE(std::ranges::equal(received[i], std::span(burst).subspan(i * kDatagram, kDatagram))) << i;
  }
  if (GetParam().offloads && kernelAtLeast(6, 2)) {
    EXPECT_GT(relayedFromA(), txPackets(a())) << "the burst was not handed over as one packet";
  }
}

constexpr Family kIpv4{"IPv4", AF_INET, "10.78.0.1/24", "10.78.0.2/24", "10.78.0.2"};
constexpr Family kIpv6{"IPv6", AF_INET6, "fd00:78::1/64", "fd00:78::2/64", "fd00:78::2"};

INSTANTIATE_TEST_SUITE_P(Modes, TunRelay,
                         ::testing::Values(RelayCase{kIpv4, false}, RelayCase{kIpv4, true},
                                           RelayCase{kIpv6, false}, RelayCase{kIpv6, true},
                                           RelayCase{kIpv4, true, 1}, RelayCase{kIpv6, true, 7}),
                         [](const auto& test) {
                           const RelayCase& c = test.param;
                           return std::string(c.family.name) + (c.offloads ? "WithOffloads" : "Plain") +
                                  "Batch" + std::to_string(c.batch);
                         });

}  // namespace
}  // namespace velmo::tun
