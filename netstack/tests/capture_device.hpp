#pragma once
// A TUN device that keeps what the stack writes and reads nothing, for tests that feed packets through
// Stack::input().

#include <vector>

#include "tun/tun_device.hpp"

namespace velmo::netstack::testing {

class CaptureDevice final : public tun::TunDevice {
 public:
  explicit CaptureDevice(uint32_t mtu = 1500) : _mtu(mtu) {}

  const std::string& name() const override { return _name; }
  uint32_t mtu() const override { return _mtu; }
  uint32_t interfaceIndex() const override { return 0; }
  uint64_t luid() const override { return 0; }
  void asyncRead(std::span<uint8_t>, tun::ReadHandler) override {}
  Result<> write(std::span<const uint8_t> packet) override {
    written.emplace_back(packet.begin(), packet.end());
    return {};
  }
  void close() override {}

  std::vector<std::vector<uint8_t>> written;

 private:
  std::string _name = "capture";
  uint32_t _mtu;
};

}  // namespace velmo::netstack::testing
