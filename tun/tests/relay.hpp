#pragma once
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "tun/tun_device.hpp"

namespace velmo::tun::testing {

// Copies packets from one device to the other until the first read error (close ends it).
class Relay {
 public:
  Relay(TunDevice& from, TunDevice& to, size_t batch) : _from(from), _to(to), _storage(batch), _sizes(batch) {
    for (auto& buffer : _storage) {
      buffer.resize(from.mtu());
      _views.emplace_back(buffer);
    }
    _packets.reserve(batch);
  }

  void start() {
    _from.asyncReadBatch(_views, _sizes, [this](std::error_code error, std::size_t count) {
      if (error) return;
      _read += count;
      _packets.clear();
      for (size_t i = 0; i < count; ++i) _packets.emplace_back(_storage[i].data(), _sizes[i]);
      (void)_to.writeBatch(_packets);  // a refused packet is a lost packet; TCP sends it again
      start();
    });
  }

  [[nodiscard]] uint64_t packetsRead() const { return _read; }

 private:
  TunDevice& _from;
  TunDevice& _to;
  std::vector<std::vector<uint8_t>> _storage;
  std::vector<std::span<uint8_t>> _views;
  std::vector<size_t> _sizes;
  std::vector<std::span<const uint8_t>> _packets;
  std::atomic<uint64_t> _read{0};
};

}  // namespace velmo::tun::testing
