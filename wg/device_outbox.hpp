#pragma once
// What one call into the device produces: datagrams for the UDP side and decrypted packets for the TUN
// side, handed over after the device's lock is released.

#include <vector>

#include "wg/device.hpp"

namespace velmo::wg {

// Buffers keep their capacity from call to call, so the packet path allocates nothing in steady state.
// Per thread rather than per device: a call fills it and flushes it before returning, and no transport
// or sink calls back into a device from send or write.
struct Device::Outbox {
  struct Outgoing {
    Endpoint endpoint;
    std::vector<uint8_t> bytes;
  };
  std::vector<Outgoing> datagrams;
  size_t datagramCount = 0;
  std::vector<std::vector<uint8_t>> packets;  // decrypted, for the TUN side
  size_t packetCount = 0;
  bool up = false;
  std::vector<Datagram> datagramViews;
  std::vector<ByteView> packetViews;

  std::vector<uint8_t>& nextPacket() {
    if (packetCount == packets.size()) packets.emplace_back();
    return packets[packetCount];
  }
};

}  // namespace velmo::wg
