// The device's data path: encrypting TUN packets into transport messages and back, staging packets while
// no session is usable. What needs the device's state (keypair choice, counters, the replay window, timers,
// cryptokey routing) happens under the lock; sealing and opening happen without it, spread over the crypto
// pool, each message in its own slot so a batch leaves in the order it came.
#include <algorithm>
#include <cstring>
#include <optional>

#include "wg/device.hpp"
#include "wg/device_outbox.hpp"
#include "wg/ip_packet.hpp"
#include "wg/keystream_random.hpp"

namespace velmo::wg {
namespace {

uint64_t readLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void writeLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Runs `each(lease, item)` over a chunk, leasing one cipher context per run of items on the same key.
template <class Item, class CipherOf, class Each>
void withLeases(std::span<Item> items, CipherOf cipherOf, Each each) {
  std::optional<TransportCipher::Lease> lease;
  TransportCipher* leased = nullptr;
  for (Item& item : items) {
    TransportCipher* cipher = cipherOf(item);
    if (cipher != leased) {
      lease.reset();
      lease.emplace(cipher->lease());
      leased = cipher;
    }
    each(*lease, item);
  }
}

}  // namespace

void Device::queueOpen(ByteView message, const Endpoint& source, size_t datagramSize) {
  auto it = _indices.find(readLe32(message.data() + 4));
  if (it == _indices.end() || it->second.keypair == nullptr) return;
  Peer& peer = *it->second.peer;
  Keypair& keypair = *it->second.keypair;
  if (_clock.now() - keypair.created >= rejectAfterTime) return;
  uint64_t counter = readLe64(message.data() + 8);
  if (counter >= rejectAfterMessages) return;
  Outbox& out = outbox();
  ByteView sealed = message.subspan(transportHeaderSize);
  size_t packet = out.packetCount;
  out.nextPacket().resize(sealed.size() - tagSize);
  Outbox::pin(out.keypairPins, static_cast<const Keypair&>(keypair));
  Outbox::pin(out.peerPins, static_cast<const Peer&>(peer));
  out.opens.push_back({&peer, &keypair, source, sealed, counter, datagramSize, packet});
}

void Device::openQueued(Outbox& out) {
  _pool.run(out.opens.size(), [&out](size_t begin, size_t end) {
    withLeases(
        std::span(out.opens).subspan(begin, end - begin),
        [](Outbox::Open& job) { return &job.keypair->receiver; },
        [&out](TransportCipher::Lease& lease, Outbox::Open& job) {
          job.authentic = lease.open(job.counter, job.sealed, out.packets[job.packet]);
        });
  });
}

void Device::acceptOpened(Outbox& out, size_t job) {
  const Outbox::Open& opened = out.opens[job];
  if (!opened.authentic) return;
  Peer& peer = *opened.peer;
  Keypair& keypair = *opened.keypair;
  if (peer.removed || !keypair.replay.accept(opened.counter)) return;

  if (peer.next.get() == &keypair) {
    dropKeypair(peer.previous);
    peer.previous = std::move(peer.current);
    peer.current = std::move(peer.next);
    onHandshakeComplete(peer);
    flushStaged(peer);
  }
  peer.endpoint = opened.source;
  peer.rxBytes += opened.datagramSize;
  onAuthenticatedPacketReceived(peer);
  onPacketTraversal(peer);
  Instant now = _clock.now();
  if (keypair.initiator && !peer.lastMinuteHandshakeSent &&
      now - keypair.created >= rejectAfterTime - keepaliveTimeout - rekeyTimeout) {
    peer.lastMinuteHandshakeSent = true;
    sendInitiation(peer, false);
  }
  PacketBuffer& plain = out.packets[opened.packet];
  if (plain.empty()) return;  // keepalive
  onDataReceived(peer);

  size_t length = 0;
  auto sourceAddress = packetAddress(plain, true, length);
  // Cryptokey routing: a peer may only send from the addresses it is allowed to use.
  if (!sourceAddress || _allowedIps.lookup(*sourceAddress) != &peer) return;
  out.packetViews.emplace_back(plain.data(), length);
}

bool Device::usableForSending(const Keypair* keypair) const {
  return keypair != nullptr && keypair->sendCounter < rejectAfterMessages &&
         _clock.now() - keypair->created < rejectAfterTime;
}

PacketBuffer& Device::queueDatagram(const Endpoint& to, size_t prefix) {
  Outbox& out = outbox();
  if (out.datagramCount == out.datagrams.size()) out.datagrams.emplace_back();
  auto& datagram = out.datagrams[out.datagramCount++];
  datagram.endpoint = to;
  datagram.bytes.resize(prefix);
  obfuscationFill(datagram.bytes);
  return datagram.bytes;
}

// `packet` must stay valid until the call returns (it is sealed from where it lies, after the lock).
void Device::encryptAndQueue(Peer& peer, Keypair& keypair, ByteView packet) {
  size_t mtu = _sink.mtu();
  size_t length = packet.size();
  size_t padded = length;
  if (length > 0) {
    size_t base = mtu != 0 && length > mtu ? length % mtu : length;
    padded = (base + 15) & ~size_t{15};
    if (mtu != 0) padded = std::min(padded, mtu);
    padded = length + (padded > base ? padded - base : 0);
  }
  size_t prefix = _obfuscation.prefixOf(MessageKind::transport);
  Outbox& out = outbox();
  size_t index = out.datagramCount;
  auto& datagram = queueDatagram(*peer.endpoint, prefix);
  datagram.resize(prefix + transportHeaderSize + padded + tagSize);
  uint8_t* header = datagram.data() + prefix;
  uint64_t counter = keypair.sendCounter++;
  writeLe32(header, _obfuscation.headerOf(MessageKind::transport).draw());
  writeLe32(header + 4, keypair.remoteIndex);
  writeLe64(header + 8, counter);
  Outbox::pin(out.keypairPins, static_cast<const Keypair&>(keypair));
  out.seals.push_back({index, &keypair.sender, counter, packet, padded - length, prefix + transportHeaderSize});
  peer.txBytes += datagram.size() - prefix;
  onAuthenticatedPacketSent(peer);
  onPacketTraversal(peer);
  if (length > 0) onDataSent(peer);
}

void Device::sealQueued(Outbox& out) {
  _pool.run(out.seals.size(), [&out](size_t begin, size_t end) {
    withLeases(
        std::span(out.seals).subspan(begin, end - begin), [](Outbox::Seal& job) { return job.cipher; },
        [&out](TransportCipher::Lease& lease, Outbox::Seal& job) {
          auto& bytes = out.datagrams[job.datagram].bytes;
          lease.seal(job.counter, job.plain, job.zeros, std::span(bytes).subspan(job.offset));
        });
  });
  out.seals.clear();
}

void Device::flushStaged(Peer& peer) {
  if (peer.staged.empty()) return;
  Keypair* keypair = peer.current.get();
  if (!peer.endpoint || !usableForSending(keypair)) {
    sendInitiation(peer, false);
    return;
  }
  Outbox& out = outbox();
  while (!peer.staged.empty()) {
    // The staged copy goes away here, so the packet moves into its datagram and is sealed in place.
    std::vector<uint8_t>& packet = peer.staged.front();
    encryptAndQueue(peer, *keypair, packet);
    Outbox::Seal& seal = out.seals.back();
    uint8_t* body = out.datagrams[seal.datagram].bytes.data() + seal.offset;
    if (!packet.empty()) std::memcpy(body, packet.data(), packet.size());
    seal.plain = ByteView(body, packet.size());
    peer.staged.pop_front();
  }
  rekeyIfDue(peer, *keypair);
}

void Device::rekeyIfDue(Peer& peer, const Keypair& keypair) {
  if (keypair.sendCounter > rekeyAfterMessages ||
      (keypair.initiator && _clock.now() - keypair.created >= _options.rekeyAfterTime))
    sendInitiation(peer, false);
}

void Device::sendKeepalive(Peer& peer) {
  if (peer.staged.empty()) peer.staged.emplace_back();
  flushStaged(peer);
}

void Device::sendPackets(std::span<const ByteView> packets, const std::function<void()>& admitted) {
  std::unique_lock lock(_mu);
  if (admitted) admitted();
  for (ByteView packet : packets) {
    size_t length = 0;
    auto destination = packetAddress(packet, false, length);
    if (!destination) continue;
    Peer* peer = _allowedIps.lookup(*destination);
    if (peer == nullptr) continue;
    Keypair* keypair = peer->current.get();
    if (peer->staged.empty() && peer->endpoint && usableForSending(keypair)) {
      encryptAndQueue(*peer, *keypair, packet);  // the common case: no copy into the staging queue
      rekeyIfDue(*peer, *keypair);
      continue;
    }
    if (peer->staged.size() >= maxStagedPackets) peer->staged.pop_front();
    peer->staged.emplace_back(packet.begin(), packet.end());
    flushStaged(*peer);
  }
  finishCall(lock);
}

void Device::receiveDatagrams(std::span<const Datagram> datagrams, const std::function<void()>& admitted) {
  std::unique_lock lock(_mu);
  if (admitted) admitted();
  Outbox& out = outbox();
  for (const Datagram& datagram : datagrams) {
    auto classified = classify(_obfuscation, datagram.bytes);
    if (!classified) continue;
    switch (classified->kind) {
      case MessageKind::initiation:
        handleInitiation(classified->message, datagram.endpoint);
        break;
      case MessageKind::response:
        handleResponse(classified->message, datagram.endpoint);
        break;
      case MessageKind::cookieReply:
        handleCookieReply(classified->message);
        break;
      case MessageKind::transport:
        queueOpen(classified->message, datagram.endpoint, classified->message.size());
        break;
    }
  }
  if (!out.opens.empty()) {
    // Drawn before the lock is let go: calls that open at the same time write to the TUN side in the
    // order they were admitted, whichever finishes opening first.
    out.writeTicket = _writeOrder.draw();
    lock.unlock();
    openQueued(out);
    lock.lock();
    for (size_t job = 0; job < out.opens.size(); ++job) acceptOpened(out, job);
    out.opens.clear();
  }
  finishCall(lock);
}

}  // namespace velmo::wg
