// Arbitrary datagrams on the UDP side and arbitrary packets on the TUN side of devices that already
// share a session, plain and obfuscated. Nothing may crash, hang or reach the TUN device unauthenticated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/hex.hpp"
#include "wg/tests/memory_network.hpp"

namespace {

using namespace velmo::wg;

struct Pair {
  explicit Pair(const std::string& obfuscation) {
    server.device = &serverDevice;
    client.device = &clientDevice;
    auto sk = generateKeyPair().value(), ck = generateKeyPair().value();
    (void)serverDevice.uapiSet("private_key=" + velmo::toHex(sk.privateKey) + "\nlisten_port=51820\n" +
                               obfuscation + "public_key=" + velmo::toHex(ck.publicKey) +
                               "\nallowed_ip=10.0.0.2/32\n");
    (void)clientDevice.uapiSet("private_key=" + velmo::toHex(ck.privateKey) + "\n" + obfuscation +
                               "public_key=" + velmo::toHex(sk.publicKey) +
                               "\nendpoint=192.0.2.1:51820\nallowed_ip=0.0.0.0/0\n");
    (void)serverDevice.up();
    (void)clientDevice.up();
    auto packet = testing::ipv4Packet({10, 0, 0, 2}, {10, 0, 0, 1}, 40);
    ByteView view(packet);
    clientDevice.sendPackets(std::span(&view, 1));
    network.deliverAll();
    if (serverSink.packets.size() != 1) std::abort();
  }
  testing::FakeClock clock;
  testing::MemoryNetwork network;
  testing::MemoryTransport server{network, velmo::IpAddress::v4({192, 0, 2, 1})};
  testing::MemoryTransport client{network, velmo::IpAddress::v4({192, 0, 2, 2})};
  testing::MemorySink serverSink, clientSink;
  Device serverDevice{server, serverSink, clock}, clientDevice{client, clientSink, clock};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once: a handshake per input would cost more than everything the input drives.
  static Pair plain("");
  static Pair obfuscated("s1=5\ns2=6\ns3=7\ns4=8\nh1=100-200\nh2=300\nh3=400\nh4=500-600\n");
  if (size == 0) return 0;
  Pair& pair = data[0] & 1 ? obfuscated : plain;
  ByteView body(data + 1, size - 1);
  pair.serverSink.packets.clear();
  // What the devices send in answer stays off the wire: the TUN-side input may be a valid packet, which
  // the client rightly encrypts, and the check below is about unauthenticated datagrams.
  pair.network.drop = [](const testing::WireDatagram&) { return true; };
  Datagram datagram{pair.client.local(), body};
  pair.serverDevice.receiveDatagrams(std::span(&datagram, 1));
  pair.clientDevice.sendPackets(std::span(&body, 1));
  pair.network.deliverAll();
  pair.network.drop = nullptr;
  pair.network.tap.clear();
  // Random bytes never authenticate: nothing may have reached the server's TUN device.
  if (!pair.serverSink.packets.empty()) std::abort();
  if (data[0] & 2) {
    // Timers run with the wire open, so rekeys complete and the session outlives any number of inputs.
    pair.clock.advance(std::chrono::milliseconds(250) * (data[0] >> 2));
    pair.serverDevice.processTimers();
    pair.clientDevice.processTimers();
    pair.network.deliverAll();
    pair.network.tap.clear();
    pair.serverSink.packets.clear();
    pair.clientSink.packets.clear();
  }
  return 0;
}
