// The data path on the crypto pool: batches keep their order on the wire and into the TUN side, and
// devices driven from several threads at once (sending, receiving, reconfiguring) stay consistent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "wg/device.hpp"
#include "wg/turn_order.hpp"
#include "wg/tests/two_devices.hpp"

namespace velmo::wg {
namespace {

using namespace std::chrono_literals;
using testing::hexKey;
using testing::ipv4Packet;
using testing::Node;
using testing::TwoDevices;
using testing::WireDatagram;

constexpr size_t ipv4HeaderSize = 20;

// Packets numbered from `first` in the four bytes after the IPv4 header, of sizes that vary so the
// workers finish them out of turn.
std::vector<std::vector<uint8_t>> numberedPackets(std::array<uint8_t, 4> from, std::array<uint8_t, 4> to,
                                                  uint32_t first, size_t count) {
  std::vector<std::vector<uint8_t>> packets;
  for (size_t i = 0; i < count; ++i) {
    uint32_t number = first + static_cast<uint32_t>(i);
    auto packet = ipv4Packet(from, to, 8 + (number * 7919) % 1390, static_cast<uint8_t>(number));
    std::memcpy(packet.data() + ipv4HeaderSize, &number, sizeof number);
    packets.push_back(std::move(packet));
  }
  return packets;
}

uint32_t numberOf(const std::vector<uint8_t>& packet) {
  uint32_t number = 0;
  std::memcpy(&number, packet.data() + ipv4HeaderSize, sizeof number);
  return number;
}

std::vector<ByteView> viewsOf(const std::vector<std::vector<uint8_t>>& packets) {
  return {packets.begin(), packets.end()};
}

uint64_t transportCounter(const WireDatagram& datagram) {
  uint64_t counter = 0;
  for (int i = 7; i >= 0; --i) counter = (counter << 8) | datagram.bytes[8 + static_cast<size_t>(i)];
  return counter;
}

class PooledDevices : public TwoDevices {
 protected:
  void SetUp() override {
    DeviceOptions options;
    options.cryptoThreads = 4;
    configure("", options, options);
  }
};

TEST_F(PooledDevices, ABatchLeavesAndArrivesInTheOrderItCame) {
  clientSends();
  serverSends();
  struct Direction {
    Node& from;
    Node& to;
    std::array<uint8_t, 4> source, destination;
  };
  for (const Direction& d : {Direction{*client, *server, {10, 0, 0, 2}, {10, 0, 0, 1}},
                             Direction{*server, *client, {10, 0, 0, 1}, {10, 0, 0, 2}}}) {
    constexpr size_t count = 2000;
    auto packets = numberedPackets(d.source, d.destination, 0, count);
    auto views = viewsOf(packets);
    size_t tapBefore = network.tap.size();
    size_t sinkBefore = d.to.sink.packets.size();
    d.from.device.sendPackets(views);

    std::vector<uint64_t> counters;
    for (size_t i = tapBefore; i < network.tap.size(); ++i)
      if (network.tap[i].bytes[0] == 4) counters.push_back(transportCounter(network.tap[i]));
    ASSERT_EQ(counters.size(), count);
    EXPECT_TRUE(std::ranges::is_sorted(counters)) << "the wire carries the batch out of counter order";

    network.deliverBatched();
    ASSERT_EQ(d.to.sink.packets.size(), sinkBefore + count);
    for (size_t i = 0; i < count; ++i) {
      const auto& received = d.to.sink.packets[sinkBefore + i];
      ASSERT_EQ(numberOf(received), i) << "the TUN side got the batch out of order";
      ASSERT_EQ(received, packets[i]);
    }
  }
}

// A host that reads on two threads lets the second read start once the first batch is admitted; the
// second batch (one message) is opened long before the first (two thousand), yet must reach the TUN side
// after it, or TCP through the tunnel sees every such pair reordered.
TEST_F(PooledDevices, OverlappingReceivesWriteInTheOrderTheyWereAdmitted) {
  clientSends();
  serverSends();
  constexpr size_t count = 2000;
  auto packets = numberedPackets({10, 0, 0, 2}, {10, 0, 0, 1}, 0, count + 1);
  auto views = viewsOf(packets);
  size_t tapBefore = network.tap.size();
  client->device.sendPackets(std::span(views).first(count));
  client->device.sendPackets(std::span(views).subspan(count));
  std::vector<Datagram> wire;
  for (size_t i = tapBefore; i < network.tap.size(); ++i)
    if (network.tap[i].bytes[0] == 4) wire.push_back({network.tap[i].from, network.tap[i].bytes});
  ASSERT_EQ(wire.size(), count + 1);

  size_t sinkBefore = server->sink.packets.size();
  std::thread late;
  server->device.receiveDatagrams(std::span(wire).first(count), [&] {
    late = std::thread([&] { server->device.receiveDatagrams(std::span(wire).subspan(count)); });
  });
  late.join();
  ASSERT_EQ(server->sink.packets.size(), sinkBefore + count + 1);
  for (size_t i = 0; i <= count; ++i)
    ASSERT_EQ(numberOf(server->sink.packets[sinkBefore + i]), i) << "written out of admission order";
}

// Threads that draw tickets under one lock and then take different times to get ready (as sealing does)
// still hand over in ticket order.
TEST(TurnOrder, HandsOverInTheOrderTicketsWereDrawn) {
  TurnOrder order;
  std::mutex drawing, handing;
  std::vector<uint64_t> handedOver;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        uint64_t ticket = 0;
        {
          std::lock_guard lock(drawing);
          ticket = order.draw();
        }
        std::this_thread::sleep_for(std::chrono::microseconds((round * 37 + t * 101) % 300));
        order.await(ticket);
        {
          std::lock_guard lock(handing);  // so a broken order shows as a wrong order, not a crash
          handedOver.push_back(ticket);
        }
        order.pass();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(handedOver.size(), 200u);
  for (size_t i = 0; i < handedOver.size(); ++i) ASSERT_EQ(handedOver[i], i);
}

// A UDP side that threads can share: datagrams queue up until a pump hands them to the other device.
class QueueTransport final : public UdpTransport {
 public:
  explicit QueueTransport(Endpoint local) : _local(local) {}
  Result<uint16_t> open(uint16_t) override { return _local.port; }
  Result<> setMark(uint32_t) override { return {}; }
  void send(std::span<const Datagram> datagrams) override {
    std::lock_guard lock(_mu);
    for (const Datagram& d : datagrams) _queue.push_back({_local, d.endpoint, {d.bytes.begin(), d.bytes.end()}});
  }
  void close() override {}
  std::vector<WireDatagram> take() {
    std::lock_guard lock(_mu);
    return std::exchange(_queue, {});
  }

 private:
  Endpoint _local;
  std::mutex _mu;
  std::vector<WireDatagram> _queue;
};

// Remembers whether the numbers it is handed ever go backwards; written from one thread at a time.
class OrderSink final : public PacketSink {
 public:
  void writePackets(std::span<const ByteView> packets) override {
    for (ByteView packet : packets) {
      uint32_t number = 0;
      std::memcpy(&number, packet.data() + ipv4HeaderSize, sizeof number);
      if (received > 0 && number <= last) backwards = true;
      last = number;
      ++received;
    }
  }
  size_t mtu() const override { return 1420; }
  uint32_t last = 0;
  std::atomic<size_t> received = 0;
  bool backwards = false;
};

struct ThreadedNode {
  ThreadedNode(IpAddress address, uint16_t port)
      : transport(Endpoint{address, port}), device(transport, sink, systemClock(), options()) {
    keys = generateKeyPair().value();
  }
  static DeviceOptions options() {
    DeviceOptions o;
    o.cryptoThreads = 3;
    return o;
  }
  QueueTransport transport;
  OrderSink sink;
  Device device;
  KeyPair keys;
};

void pump(ThreadedNode& from, ThreadedNode& to, const std::atomic<bool>& stop) {
  while (!stop) {
    auto queued = from.transport.take();
    std::vector<Datagram> batch;
    for (const auto& d : queued) batch.push_back({d.from, d.bytes});
    if (batch.empty()) std::this_thread::sleep_for(100us);
    else to.device.receiveDatagrams(batch);
  }
}

// Both directions carry numbered batches while the client keeps replacing its peer (a new handshake each
// time, with work for the old peer and keypairs still on the pool). Packets may be lost around a
// replacement, never reordered; run under ThreadSanitizer this is also the data race check of the path.
TEST(PooledDevice, TrafficBothWaysSurvivesConcurrentReconfigurationInOrder) {
  ThreadedNode server(IpAddress::v4({192, 0, 2, 1}), 51820);
  ThreadedNode client(IpAddress::v4({192, 0, 2, 2}), 40000);
  const std::string clientPeer = "public_key=" + hexKey(server.keys.publicKey) +
                                 "\nendpoint=192.0.2.1:51820\nallowed_ip=0.0.0.0/0\n";
  ASSERT_EQ(server.device.uapiSet("private_key=" + hexKey(server.keys.privateKey) +
                                  "\nlisten_port=51820\npublic_key=" + hexKey(client.keys.publicKey) +
                                  "\nallowed_ip=10.0.0.2/32\n"),
            0);
  ASSERT_EQ(client.device.uapiSet("private_key=" + hexKey(client.keys.privateKey) + "\n" + clientPeer), 0);
  ASSERT_TRUE(server.device.up());
  ASSERT_TRUE(client.device.up());

  std::atomic<bool> stop = false;
  auto sender = [&stop](ThreadedNode& node, std::array<uint8_t, 4> from, std::array<uint8_t, 4> to) {
    for (uint32_t next = 0; !stop; next += 64) {
      auto packets = numberedPackets(from, to, next, 64);
      auto views = viewsOf(packets);
      node.device.sendPackets(views);
      std::this_thread::sleep_for(1ms);
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(sender, std::ref(client), std::array<uint8_t, 4>{10, 0, 0, 2},
                       std::array<uint8_t, 4>{10, 0, 0, 1});
  threads.emplace_back(sender, std::ref(server), std::array<uint8_t, 4>{10, 0, 0, 1},
                       std::array<uint8_t, 4>{10, 0, 0, 2});
  threads.emplace_back(pump, std::ref(client), std::ref(server), std::cref(stop));
  threads.emplace_back(pump, std::ref(server), std::ref(client), std::cref(stop));
  threads.emplace_back([&] {
    for (int i = 0; i < 20 && !stop; ++i) {
      std::this_thread::sleep_for(40ms);  // past the initiation flood guard of the server
      EXPECT_EQ(client.device.uapiSet("replace_peers=true\n" + clientPeer), 0);
      client.device.processTimers();
      server.device.processTimers();
    }
  });
  threads.back().join();  // the reconfiguration rounds end first
  threads.pop_back();
  auto deadline = std::chrono::steady_clock::now() + 20s;
  size_t serverAfter = server.sink.received + 1000, clientAfter = client.sink.received + 1000;
  while (std::chrono::steady_clock::now() < deadline &&
         (server.sink.received < serverAfter || client.sink.received < clientAfter))
    std::this_thread::sleep_for(10ms);
  stop = true;
  for (auto& thread : threads) thread.join();

  EXPECT_GE(server.sink.received, serverAfter) << "traffic did not resume after the last replacement";
  EXPECT_GE(client.sink.received, clientAfter);
  EXPECT_FALSE(server.sink.backwards);
  EXPECT_FALSE(client.sink.backwards);
}

}  // namespace
}  // namespace velmo::wg
