// The device's data path: encrypting TUN packets into transport messages and back, staging packets while
// no session is usable.
#include <algorithm>
#include <cstring>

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

}  // namespace

void Device::handleTransport(ByteView message, const Endpoint& source, size_t datagramSize) {
  auto it = _indices.find(readLe32(message.data() + 4));
  if (it == _indices.end() || it->second.keypair == nullptr) return;
  Peer& peer = *it->second.peer;
  Keypair& keypair = *it->second.keypair;
  Instant now = _clock.now();
  if (now - keypair.created >= rejectAfterTime) return;
  uint64_t counter = readLe64(message.data() + 8);
  if (counter >= rejectAfterMessages) return;
  ByteView sealed = message.subspan(transportHeaderSize);
  size_t plainSize = sealed.size() - tagSize;
  Outbox& out = outbox();
  std::vector<uint8_t>& plainBuffer = out.nextPacket();  // decrypted in place of its TUN write
  plainBuffer.resize(plainSize);
  if (!keypair.receiver.open(counter, sealed, plainBuffer)) return;
  if (!keypair.replay.accept(counter)) return;

  if (peer.next.get() == &keypair) {
    dropKeypair(peer.previous);
    peer.previous = std::move(peer.current);
    peer.current = std::move(peer.next);
    onHandshakeComplete(peer);
    flushStaged(peer);
  }
  peer.endpoint = source;
  peer.rxBytes += datagramSize;
  onAuthenticatedPacketReceived(peer);
  onPacketTraversal(peer);
  if (keypair.initiator && !peer.lastMinuteHandshakeSent &&
      now - keypair.created >= rejectAfterTime - keepaliveTimeout - rekeyTimeout) {
    peer.lastMinuteHandshakeSent = true;
    sendInitiation(peer, false);
  }
  if (plainSize == 0) return;  // keepalive
  onDataReceived(peer);

  size_t length = 0;
  auto sourceAddress = packetAddress(plainBuffer, true, length);
  // Cryptokey routing: a peer may only send from the addresses it is allowed to use.
  if (!sourceAddress || _allowedIps.lookup(*sourceAddress) != &peer) return;
  plainBuffer.resize(length);
  ++out.packetCount;
}

bool Device::usableForSending(const Keypair* keypair) const {
  return keypair != nullptr && keypair->sendCounter < rejectAfterMessages &&
         _clock.now() - keypair->created < rejectAfterTime;
}

std::vector<uint8_t>& Device::queueDatagram(const Endpoint& to, size_t prefix) {
  Outbox& out = outbox();
  if (out.datagramCount == out.datagrams.size()) out.datagrams.emplace_back();
  auto& datagram = out.datagrams[out.datagramCount++];
  datagram.endpoint = to;
  datagram.bytes.resize(prefix);
  obfuscationFill(datagram.bytes);
  return datagram.bytes;
}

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
  auto& datagram = queueDatagram(*peer.endpoint, prefix);
  datagram.resize(prefix + transportHeaderSize + padded + tagSize);
  uint8_t* header = datagram.data() + prefix;
  uint64_t counter = keypair.sendCounter++;
  writeLe32(header, _obfuscation.headerOf(MessageKind::transport).draw());
  writeLe32(header + 4, keypair.remoteIndex);
  writeLe64(header + 8, counter);
  uint8_t* body = header + transportHeaderSize;
  if (!packet.empty()) std::memcpy(body, packet.data(), length);
  std::memset(body + length, 0, padded - length);
  keypair.sender.seal(counter, ByteView(body, padded), std::span(body, padded + tagSize));
  peer.txBytes += datagram.size() - prefix;
  onAuthenticatedPacketSent(peer);
  onPacketTraversal(peer);
  if (length > 0) onDataSent(peer);
}

void Device::flushStaged(Peer& peer) {
  if (peer.staged.empty()) return;
  Keypair* keypair = peer.current.get();
  if (!peer.endpoint || !usableForSending(keypair)) {
    sendInitiation(peer, false);
    return;
  }
  while (!peer.staged.empty()) {
    encryptAndQueue(peer, *keypair, peer.staged.front());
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

void Device::sendPackets(std::span<const ByteView> packets) {
  std::unique_lock lock(_mu);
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

void Device::receiveDatagrams(std::span<const Datagram> datagrams) {
  std::unique_lock lock(_mu);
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
        handleTransport(classified->message, datagram.endpoint, classified->message.size());
        break;
    }
  }
  finishCall(lock);
}

}  // namespace velmo::wg
