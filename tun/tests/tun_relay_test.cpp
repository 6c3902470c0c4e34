// Two namespaces joined by a wire made of our TUN devices:
//
//   ns A: TCP client ── velmo0 10.78.0.1/24 ──┐          ┌── velmo0 10.78.0.2/24 ── TCP server :ns B
//                              fd00:78::1/64             fd00:78::2/64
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

uint64_t linkPackets(Netns& netns, const char* direction) {
  auto links = nlohmann::json::parse(netns.ip("-s -j link show dev velmo0"), nullptr, false);
  if (!links.is_array() || links.empty()) return 0;
  return links[0]["stats64"][direction].value("packets", uint64_t{0});
}
// Packets the kernel handed to the device, and took from it.
uint64_t txPackets(Netns& netns) { return linkPackets(netns, "tx"); }
uint64_t rxPackets(Netns& netns) { return linkPackets(netns, "rx"); }

struct RelayCase {
  Family family;
  bool offloads;
};

class TunRelay : public NetnsTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(TunRelay, TcpStreamsCrossTheWireIntactBothWays) {
  const bool offloads = GetParam().offloads;
  const Family& family = GetParam().family;
  const std::string nodad = family.domain == AF_INET6 ? " nodad" : "";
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
  checkedIp(a, std::string("addr add ") + family.client + " dev velmo0" + nodad);
  checkedIp(b, std::string("addr add ") + family.server + " dev velmo0" + nodad);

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
    const int listener = ::socket(family.domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_storage self = address(family);
    const bool bound =
        ::bind(listener, reinterpret_cast<const sockaddr*>(&self), addressLength(family)) == 0 &&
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
    const int fd = ::socket(family.domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setTimeouts(fd);
    const sockaddr_storage remote = address(family);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), addressLength(family)) == 0) {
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

constexpr Family kIpv4{"IPv4", AF_INET, "10.78.0.1/24", "10.78.0.2/24", "10.78.0.2"};
constexpr Family kIpv6{"IPv6", AF_INET6, "fd00:78::1/64", "fd00:78::2/64", "fd00:78::2"};

INSTANTIATE_TEST_SUITE_P(Modes, TunRelay,
                         ::testing::Values(RelayCase{kIpv4, false}, RelayCase{kIpv4, true},
                                           RelayCase{kIpv6, false}, RelayCase{kIpv6, true}),
                         [](const auto& test) {
                           return std::string(test.param.family.name) +
                                  (test.param.offloads ? "WithOffloads" : "Plain");
                         });

}  // namespace
}  // namespace velmo::tun
