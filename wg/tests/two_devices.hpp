#pragma once
// Two devices on a memory network sharing one fake clock: a server and a client that knows its endpoint.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "wg/tests/memory_network.hpp"
#include "wg/tests/test_util.hpp"

namespace velmo::wg::testing {

using namespace std::chrono_literals;

struct Node {
  Node(MemoryNetwork& network, FakeClock& clock, IpAddress address, DeviceOptions options = {})
      : transport(network, address), device(transport, sink, clock, options) {
    transport.device = &device;
    keys = generateKeyPair().value();
  }
  MemoryTransport transport;
  MemorySink sink;
  Device device;
  KeyPair keys;
};

inline std::string hexKey(const Key& key) { return toHex(key); }

// client 10.0.0.2 (192.0.2.2:any)  <->  server 10.0.0.1 (192.0.2.1:51820)
class TwoDevices : public ::testing::Test {
 protected:
  void SetUp() override { configure(""); }

  void configure(const std::string& obfuscation, DeviceOptions serverOptions = {},
                 DeviceOptions clientOptions = {}) {
    server = std::make_unique<Node>(network, clock, IpAddress::v4({192, 0, 2, 1}), serverOptions);
    client = std::make_unique<Node>(network, clock, IpAddress::v4({192, 0, 2, 2}), clientOptions);
    ASSERT_EQ(server->device.uapiSet(
                  "private_key=" + hexKey(server->keys.privateKey) + "\nlisten_port=51820\n" + obfuscation +
                  "public_key=" + hexKey(client->keys.publicKey) + "\nallowed_ip=10.0.0.2/32\n"),
              0);
    ASSERT_EQ(client->device.uapiSet("private_key=" + hexKey(client->keys.privateKey) + "\n" + obfuscation +
                                     "public_key=" + hexKey(server->keys.publicKey) +
                                     "\nendpoint=192.0.2.1:51820\nallowed_ip=0.0.0.0/0\n"),
              0);
    ASSERT_TRUE(server->device.up());
    ASSERT_TRUE(client->device.up());
  }

  void clientSends(size_t payload = 100) {
    auto packet = ipv4Packet({10, 0, 0, 2}, {10, 0, 0, 1}, payload);
    ByteView view(packet);
    client->device.sendPackets(std::span(&view, 1));
    network.deliverAll();
  }
  void serverSends(size_t payload = 100) {
    auto packet = ipv4Packet({10, 0, 0, 1}, {10, 0, 0, 2}, payload);
    ByteView view(packet);
    server->device.sendPackets(std::span(&view, 1));
    network.deliverAll();
  }
  void advance(std::chrono::nanoseconds by) {
    clock.advance(by);
    client->device.processTimers();
    server->device.processTimers();
    network.deliverAll();
  }
  size_t countOnWire(size_t size) const {
    return static_cast<size_t>(std::count_if(network.tap.begin(), network.tap.end(),
                                             [&](const WireDatagram& d) { return d.bytes.size() == size; }));
  }
  static std::string getValue(const std::string& get, const std::string& key) {
    size_t at = get.find("\n" + key + "=");
    if (at == std::string::npos) return {};
    at += key.size() + 2;
    return get.substr(at, get.find('\n', at) - at);
  }

  FakeClock clock;
  MemoryNetwork network;
  std::unique_ptr<Node> server, client;
};

// A server that is always under load: every handshake must carry a valid mac2.
class CookieUnderLoad : public TwoDevices {
 protected:
  void SetUp() override { configure("", DeviceOptions{.underLoadHandshakesPerSecond = 0, .log = nullptr}); }
};

}  // namespace velmo::wg::testing
