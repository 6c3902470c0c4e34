#pragma once
// What one call into the device produces: datagrams for the UDP side and decrypted packets for the TUN
// side, handed over after the device's lock is released. Sealing and opening are queued here under the
// lock (counters, keypair choice and timers decided) and done after it is released, on the crypto pool.

#include <memory>
#include <optional>
#include <vector>

#include "wg/device.hpp"
#include "wg/packet_buffer.hpp"

namespace velmo::wg {

// Buffers keep their capacity from call to call, so the packet path allocates nothing in steady state.
// Per thread rather than per device: a call fills it and flushes it before returning, and no transport
// or sink calls back into a device from send or write.
struct Device::Outbox {
  struct Outgoing {
    Endpoint endpoint;
    PacketBuffer bytes;
  };
  // A transport message whose header is written: `plain` and `zeros` zero bytes are sealed at `offset`.
  struct Seal {
    size_t datagram;
    TransportCipher* cipher;
    uint64_t counter;
    ByteView plain;
    size_t zeros;
    size_t offset;
  };
  // A transport message that passed the index and age checks; the rest is decided after it is opened.
  struct Open {
    Peer* peer;
    Keypair* keypair;
    Endpoint source;
    ByteView sealed;
    uint64_t counter;
    size_t datagramSize;
    size_t packet;  // its slot in `packets`
    bool authentic = false;
  };

  std::vector<Outgoing> datagrams;
  size_t datagramCount = 0;
  std::vector<PacketBuffer> packets;  // decrypted, for the TUN side
  size_t packetCount = 0;
  std::vector<Seal> seals;
  std::vector<Open> opens;
  // Keep the keypairs and peers of queued work alive until it is done: another thread may drop them as
  // soon as the lock is released.
  std::vector<std::shared_ptr<const Keypair>> keypairPins;
  std::vector<std::shared_ptr<const Peer>> peerPins;
  bool up = false;
  uint64_t sendTicket = 0;
  // Drawn when the call first holds the lock if it opens messages, else at its end if it has packets.
  std::optional<uint64_t> writeTicket;
  std::vector<Datagram> datagramViews;
  std::vector<ByteView> packetViews;

  PacketBuffer& nextPacket() {
    if (packetCount == packets.size()) packets.emplace_back();
    return packets[packetCount++];
  }
  template <class T>
  static void pin(std::vector<std::shared_ptr<const T>>& pins, const T& object) {
    if (pins.empty() || pins.back().get() != &object) pins.push_back(object.shared_from_this());
  }
};

}  // namespace velmo::wg
