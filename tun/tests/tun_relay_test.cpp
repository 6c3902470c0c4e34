// Two namespaces joined by a wire made of our TUN devices:
//
//   ns A: TCP client ── velmo0 10.78.0.1/24 ──┐          ┌── velmo0 10.78.0.2/24 ── TCP server :ns B
//                                             └─ relay ──┘
//                                   batch reads, batch writes, both ways
//
// The kernel's TCP runs at both ends and checks every segment's checksum, so a transfer that arrives
// intact shows that batch reads, the splitting of offloaded TCP segments and the writes are all right.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <future>
#include <nlohmann/json.hpp>
#include <vector>

#include "tun/tests/netns_fixture.hpp"
#include "tun/tests/relay.hpp"
#include "tun/tun_device.hpp"

namespace velmo::tun {
namespace {

using testing::Netns;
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

sockaddr_in address(const char* ip) {
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_port = htons(kPort);
  inet_pton(AF_INET, ip, &socketAddress.sin_addr);
  return socketAddress;
}

uint64_t linkPackets(Netns& netns, const char* direction) {
  auto links = nlohmann::json::parse(netns.ip("-s -j link show dev velmo0"), nullptr, false);
  if (!links.is_array() || links.empty()) return 0;
  return links[0]["stats64"][direction].value("packets", uint64_t{0});
}
// Packets the kernel handed to the device, and took from it.
uint64_t txPackets(Netns& netns) { return linkPackets(netns, "tx"); }
uint64_t rxPackets(Netns& netns) { return linkPackets(netns, "rx"); }

class TunRelay : public NetnsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TunRelay, TcpStreamsCrossTheWireIntactBothWays) {
  const bool offloads = GetParam();
  Netns& a = primary();
  Netns& b = addNamespace();
  ASSERT_TRUE(b.created());

  boost::asio::io_context io;
  std::unique_ptr<TunDevice> tunA;
  std::unique_ptr<TunDevice> tunB;
  const TunOptions options{.name = "velmo0", .alias = "velmo VPN", .mtu = 1420, .offloads = offloads};
  a.run([&] {
    auto opened = openTun(io, options);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    tunA = std::move(*opened);
  });
  b.run([&] {
    auto opened = openTun(io, options);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    tunB = std::move(*opened);
  });
  ASSERT_TRUE(tunA && tunB);
  checkedIp(a, "addr add 10.78.0.1/24 dev velmo0");
  checkedIp(b, "addr add 10.78.0.2/24 dev velmo0");

  Relay aToB(*tunA, *tunB, 64);
  Relay bToA(*tunB, *tunA, 64);
  aToB.start();
  bToA.start();
  std::thread wire([&] { io.run(); });

  const auto upload = streamBytes(1);
  const auto download = streamBytes(2);
  std::promise<void> listening;
  std::pair<uint64_t, size_t> uploaded{};
  std::thread server = b.start([&] {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in self = address("10.78.0.2");
    const bool bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&self), sizeof self) == 0 &&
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
  a.run([&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setTimeouts(fd);
    const sockaddr_in remote = address("10.78.0.2");
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
      sent = sendAll(fd, upload);
      ::shutdown(fd, SHUT_WR);
      downloaded = receiveAll(fd);
    }
    ::close(fd);
  });
  server.join();

  const uint64_t kernelPacketsA = txPackets(a);
  const uint64_t kernelPacketsB = rxPackets(b);
  tunA->close();
  tunB->close();
  wire.join();

  EXPECT_TRUE(sent);
  EXPECT_EQ(uploaded.second, kTransferBytes);
  EXPECT_EQ(uploaded.first, fnv(kFnvStart, upload));
  EXPECT_EQ(downloaded.second, kTransferBytes);
  EXPECT_EQ(downloaded.first, fnv(kFnvStart, download));
  if (offloads) {
    // The kernel counts each large segment it handed over once; the relay saw its pieces.
    EXPECT_GT(aToB.packetsRead(), kernelPacketsA) << "no segment was split";
    // And the relay's writes joined them again: B's kernel took fewer packets than were written.
    EXPECT_LT(kernelPacketsB, aToB.packetsRead()) << "no segments were joined";
  }
}

INSTANTIATE_TEST_SUITE_P(Offloads, TunRelay, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "WithOffloads" : "Plain"; });

}  // namespace
}  // namespace velmo::tun
