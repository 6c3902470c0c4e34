#pragma once
// Devices wired together in memory: a fake clock, a transport per device on a shared queue, and a tap
// that records every datagram on the "wire" for inspection.

#include <deque>
#include <functional>
#include <map>

#include "wg/device.hpp"

namespace velmo::wg::testing {

class FakeClock final : public Clock {
 public:
  Instant now() const override { return _now; }
  std::chrono::system_clock::time_point wallNow() const override { return _wall + (_now - Instant{}); }
  void advance(std::chrono::nanoseconds by) { _now += by; }

 private:
  Instant _now = Instant{} + std::chrono::hours(1);
  std::chrono::system_clock::time_point _wall{std::chrono::seconds(1'700'000'000)};
};

struct WireDatagram {
  Endpoint from, to;
  std::vector<uint8_t> bytes;
};

class MemoryNetwork;

class MemoryTransport final : public UdpTransport {
 public:
  MemoryTransport(MemoryNetwork& network, IpAddress address) : _network(network), _address(address) {}
  Result<uint16_t> open(uint16_t port) override;
  Result<> setMark(uint32_t value) override {
    mark = value;
    return {};
  }
  void send(std::span<const Datagram> datagrams) override;
  void close() override;

  Endpoint local() const { return {_address, _port}; }
  // Roaming: later datagrams leave from this address.
  void moveTo(IpAddress address) { _address = address; }

  Device* device = nullptr;
  uint32_t mark = 0;

 private:
  MemoryNetwork& _network;
  IpAddress _address;
  uint16_t _port = 0;
};

class MemorySink final : public PacketSink {
 public:
  void writePackets(std::span<const ByteView> batch) override {
    for (ByteView packet : batch) packets.emplace_back(packet.begin(), packet.end());
  }
  size_t mtu() const override { return 1420; }
  std::vector<std::vector<uint8_t>> packets;
};

class MemoryNetwork {
 public:
  void attach(MemoryTransport& transport, uint16_t port) { _bound[port] = &transport; }
  void detach(uint16_t port) { _bound.erase(port); }
  uint16_t freePort() { return _nextPort++; }

  void post(WireDatagram datagram) {
    tap.push_back(datagram);
    if (!drop || !drop(datagram)) _queue.push_back(std::move(datagram));
  }

  // Delivers queued datagrams (and whatever they cause) until the wire is quiet.
  void deliverAll() {
    while (!_queue.empty()) {
      WireDatagram d = std::move(_queue.front());
      _queue.pop_front();
      auto it = _bound.find(d.to.port);
      if (it == _bound.end() || it->second->device == nullptr) continue;
      Datagram in{d.from, d.bytes};
      it->second->device->receiveDatagrams(std::span(&in, 1));
    }
  }

  // The same, but everything queued for one port at that moment arrives as one batch, as recvmmsg hands
  // over a socket's backlog.
  void deliverBatched() {
    while (!_queue.empty()) {
      std::deque<WireDatagram> now = std::move(_queue);
      _queue.clear();
      std::map<uint16_t, std::vector<Datagram>> batches;
      for (const WireDatagram& d : now) batches[d.to.port].push_back({d.from, d.bytes});
      for (auto& [port, batch] : batches) {
        auto it = _bound.find(port);
        if (it != _bound.end() && it->second->device != nullptr) it->second->device->receiveDatagrams(batch);
      }
    }
  }

  std::vector<WireDatagram> tap;
  std::function<bool(const WireDatagram&)> drop;

 private:
  std::map<uint16_t, MemoryTransport*> _bound;
  std::deque<WireDatagram> _queue;
  uint16_t _nextPort = 40000;
};

inline Result<uint16_t> MemoryTransport::open(uint16_t port) {
  _port = port != 0 ? port : _network.freePort();
  _network.attach(*this, _port);
  return _port;
}
inline void MemoryTransport::send(std::span<const Datagram> datagrams) {
  for (const auto& d : datagrams) _network.post({local(), d.endpoint, {d.bytes.begin(), d.bytes.end()}});
}
inline void MemoryTransport::close() { _network.detach(_port); }

// A minimal IPv4 packet (UDP protocol number, no checksum) from `source` to `destination`.
inline std::vector<uint8_t> ipv4Packet(std::array<uint8_t, 4> source, std::array<uint8_t, 4> destination,
                                       size_t payload, uint8_t fill = 0xab) {
  std::vector<uint8_t> p(20 + payload, fill);
  size_t total = p.size();
  p[0] = 0x45;
  p[1] = 0;
  p[2] = static_cast<uint8_t>(total >> 8);
  p[3] = static_cast<uint8_t>(total);
  p[8] = 64;
  p[9] = 17;
  std::copy(source.begin(), source.end(), p.begin() + 12);
  std::copy(destination.begin(), destination.end(), p.begin() + 16);
  return p;
}

}  // namespace velmo::wg::testing
