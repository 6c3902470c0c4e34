#include "wg/device.hpp"

#include <algorithm>
#include <cstring>

#include "wg/random.hpp"

namespace velmo::wg {
namespace {

class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
};

uint64_t readLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void writeLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool expired(const std::optional<Instant>& deadline, Instant now) { return deadline && *deadline <= now; }

// Source (for received packets) or destination (for packets to send) of an IP packet; nullopt if the
// bytes are not a well-formed IPv4/IPv6 header. `length` receives the packet's own total length.
std::optional<IpAddress> packetAddress(ByteView packet, bool source, size_t& length) {
  if (packet.empty()) return std::nullopt;
  int version = packet[0] >> 4;
  if (version == 4 && packet.size() >= 20) {
    length = size_t(packet[2]) << 8 | packet[3];
    if (length < 20 || length > packet.size()) return std::nullopt;
    size_t at = source ? 12 : 16;
    return IpAddress::v4({packet[at], packet[at + 1], packet[at + 2], packet[at + 3]});
  }
  if (version == 6 && packet.size() >= 40) {
    length = 40 + (size_t(packet[4]) << 8 | packet[5]);
    if (length > packet.size()) return std::nullopt;
    std::array<uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), packet.data() + (source ? 8 : 24), 16);
    return IpAddress::v6(bytes);
  }
  return std::nullopt;
}

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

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

Device::Outbox& Device::outbox() {
  thread_local Outbox out;
  return out;
}

void Device::finishCall(std::unique_lock<std::mutex>& lock) {
  Outbox& out = outbox();
  out.up = _up;
  lock.unlock();
  flush(out);
}

void Device::flush(Outbox& out) {
  if (out.datagramCount > 0 && out.up) {
    out.datagramViews.clear();
    for (size_t i = 0; i < out.datagramCount; ++i)
      out.datagramViews.push_back({out.datagrams[i].endpoint, out.datagrams[i].bytes});
    _transport.send(out.datagramViews);
  }
  out.datagramCount = 0;
  if (out.packetCount > 0) {
    out.packetViews.clear();
    for (size_t i = 0; i < out.packetCount; ++i) out.packetViews.emplace_back(out.packets[i]);
    _sink.writePackets(out.packetViews);
  }
  out.packetCount = 0;
}

Device::Device(UdpTransport& transport, PacketSink& sink, const Clock& clock, DeviceOptions options)
    : _transport(transport), _sink(sink), _clock(clock), _options(options) {}

Device::~Device() {
  std::lock_guard lock(_mu);
  if (_up) _transport.close();
  wipe(_identity.privateKey);
}

uint16_t Device::listenPort() const {
  std::lock_guard lock(_mu);
  return _listenPort;
}

Result<> Device::up() {
  std::unique_lock lock(_mu);
  if (_up) return {};
  auto port = _transport.open(_listenPort);
  if (!port) return fail(port.error().wrap("device up"));
  if (_fwmark != 0) {
    if (auto mark = _transport.setMark(_fwmark); !mark) {
      _transport.close();
      return fail(mark.error().wrap("device up"));
    }
  }
  _listenPort = *port;
  _up = true;
  for (auto& [key, peer] : _peers) {
    if (peer->persistentKeepalive > 0) sendKeepalive(*peer);
  }
  finishCall(lock);
  return {};
}

void Device::down() {
  std::lock_guard lock(_mu);
  if (!_up) return;
  _transport.close();
  _up = false;
}

Result<> Device::rebind(uint16_t port) {
  if (!_up) {
    _listenPort = port;
    return {};
  }
  if (port == _listenPort) return {};  // wg setconf repeats the port; keep the sockets
  _transport.close();
  auto bound = _transport.open(port);
  if (!bound) {
    _up = false;
    return fail(bound.error());
  }
  _listenPort = *bound;
  if (_fwmark != 0) return _transport.setMark(_fwmark);
  return {};
}

// ---- configuration --------------------------------------------------------------------------------

void Device::setPrivateKey(const Key& key) {
  Key zero{};
  Key clamped = key;
  if (key != zero) clamp(clamped);
  if (_hasPrivateKey ? clamped == _identity.privateKey : key == zero) return;
  _hasPrivateKey = key != zero;
  _identity.privateKey = clamped;
  _identity.publicKey = _hasPrivateKey ? publicKeyOf(clamped) : Key{};
  _cookieChecker = CookieChecker(_identity.publicKey);
  if (_hasPrivateKey) removePeer(_identity.publicKey);
  for (auto& [publicKey, peer] : _peers) {
    peer->keys = makePeerKeys(_identity, publicKey, peer->presharedKey);
    expireSessions(*peer);
  }
}

Peer* Device::peerFor(const Key& publicKey) const {
  auto it = _peers.find(publicKey);
  return it == _peers.end() ? nullptr : it->second.get();
}

Peer& Device::addPeer(const Key& publicKey) {
  auto peer = std::make_unique<Peer>(publicKey);
  peer->keys = makePeerKeys(_identity, publicKey, peer->presharedKey);
  Peer& ref = *peer;
  _peers.emplace(publicKey, std::move(peer));
  return ref;
}

void Device::removePeer(const Key& publicKey) {
  auto it = _peers.find(publicKey);
  if (it == _peers.end()) return;
  Peer& peer = *it->second;
  expireSessions(peer);
  _allowedIps.removePeer(&peer);
  _peers.erase(it);
}

void Device::removeAllPeers() {
  for (auto& [key, peer] : _peers) expireSessions(*peer);
  _peers.clear();
  _allowedIps.clear();
}

// ---- indices and keypairs ---------------------------------------------------------------------------

uint32_t Device::newIndex(Peer& peer, Keypair* keypair) {
  for (;;) {
    uint32_t index = randomU32();
    if (_indices.emplace(index, IndexEntry{&peer, keypair}).second) return index;
  }
}

void Device::clearHandshake(Peer& peer) {
  if (peer.handshake.stage != HandshakeState::Stage::none) {
    auto it = _indices.find(peer.handshake.localIndex);
    if (it != _indices.end() && it->second.keypair == nullptr) _indices.erase(it);
  }
  peer.handshake.clear();
}

void Device::dropKeypair(std::unique_ptr<Keypair>& keypair) {
  if (!keypair) return;
  auto it = _indices.find(keypair->localIndex);
  if (it != _indices.end() && it->second.keypair == keypair.get()) _indices.erase(it);
  keypair.reset();
}

void Device::expireSessions(Peer& peer) {
  clearHandshake(peer);
  dropKeypair(peer.previous);
  dropKeypair(peer.current);
  dropKeypair(peer.next);
}

// The slot rules of WireGuard: the initiator uses a new session at once; the responder parks it in
// `next` until the initiator proves it has the keys by sending on it.
void Device::installKeypair(Peer& peer, std::unique_ptr<Keypair> keypair) {
  _indices[keypair->localIndex] = IndexEntry{&peer, keypair.get()};
  if (keypair->initiator) {
    if (peer.next) {
      dropKeypair(peer.previous);
      peer.previous = std::move(peer.next);
      dropKeypair(peer.current);
    } else {
      dropKeypair(peer.previous);
      peer.previous = std::move(peer.current);
    }
    peer.current = std::move(keypair);
  } else {
    dropKeypair(peer.next);
    peer.next = std::move(keypair);
    dropKeypair(peer.previous);
  }
}

// ---- handshakes ------------------------------------------------------------------------------------

std::chrono::nanoseconds Device::jitter() const {
  return std::chrono::milliseconds(randomBetween(0, static_cast<uint32_t>(maxRekeyJitter.count())));
}

void Device::sendInitiation(Peer& peer, bool isRetry) {
  if (!isRetry) peer.handshakeAttempts = 0;
  Instant now = _clock.now();
  if (peer.lastHandshakeSent && now - *peer.lastHandshakeSent < rekeyTimeout) return;
  if (!_hasPrivateKey || !peer.endpoint || !_up) return;
  peer.lastHandshakeSent = now;

  auto ephemeral = generateKeyPair();
  if (!ephemeral) return;
  clearHandshake(peer);
  uint32_t index = newIndex(peer, nullptr);
  InitiationMessage message{};
  if (!createInitiation(_identity, peer.keys, peer.handshake, ephemeral->privateKey, tai64n(_clock.wallNow()),
                        index, _obfuscation.headerOf(MessageKind::initiation).draw(), message)) {
    _indices.erase(index);
    return;
  }
  wipe(ephemeral->privateKey);
  peer.cookies.addMacs(message, now);

  auto unixSeconds = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(_clock.wallNow().time_since_epoch()).count());
  for (const auto& signature : _obfuscation.signature) {
    if (!signature) continue;
    auto bytes = signature->generate(unixSeconds);
    queueDatagram(*peer.endpoint, 0).assign(bytes.begin(), bytes.end());
    peer.txBytes += bytes.size();
  }
  for (auto& junk : makeJunk(_obfuscation)) {
    peer.txBytes += junk.size();
    queueDatagram(*peer.endpoint, 0) = std::move(junk);
  }
  size_t prefix = _obfuscation.prefixOf(MessageKind::initiation);
  auto& datagram = queueDatagram(*peer.endpoint, prefix);
  datagram.insert(datagram.end(), message.begin(), message.end());
  peer.txBytes += datagram.size();

  onAuthenticatedPacketSent(peer);
  onPacketTraversal(peer);
  peer.retransmitAt = now + rekeyTimeout + jitter();
}

bool Device::admitHandshake(ByteView message, const Endpoint& source) {
  Instant now = _clock.now();
  if (now - _loadWindowStart >= 1s) {
    _loadWindowStart = now;
    _handshakesInWindow = 0;
  }
  if (++_handshakesInWindow > _options.underLoadHandshakesPerSecond) _underLoadUntil = now + 1s;
  if (!_cookieChecker.checkMac1(message)) return false;
  bool underLoad = _underLoadUntil && now < *_underLoadUntil;
  if (!underLoad) return true;
  auto sourceBytes = source.cookieSource();
  if (_cookieChecker.checkMac2(message, sourceBytes, now)) return _rateLimiter.allow(source.address, now);
  std::array<uint8_t, xnonceSize> nonce{};
  randomFill(nonce);
  auto reply = _cookieChecker.makeReply(message, sourceBytes, now,
                                        _obfuscation.headerOf(MessageKind::cookieReply).draw(), nonce);
  auto& datagram = queueDatagram(source, _obfuscation.prefixOf(MessageKind::cookieReply));
  datagram.insert(datagram.end(), reply.begin(), reply.end());
  return false;
}

void Device::handleInitiation(ByteView message, const Endpoint& source) {
  if (!_hasPrivateKey || !admitHandshake(message, source)) return;
  auto consumed = consumeInitiation(_identity, message, [&](const Key& key) -> const PeerKeys* {
    Peer* peer = peerFor(key);
    return peer ? &peer->keys : nullptr;
  });
  if (!consumed) return;
  Peer& peer = *peerFor(consumed->remoteStatic);
  Instant now = _clock.now();
  // Replays of an old initiation and floods of fresh ones are both refused before any state changes.
  if (!(consumed->timestamp > peer.lastTimestamp)) return;
  if (peer.lastInitiationConsumed && now - *peer.lastInitiationConsumed < initiationFloodInterval) return;
  peer.lastTimestamp = consumed->timestamp;
  peer.lastInitiationConsumed = now;
  clearHandshake(peer);
  peer.handshake = consumed->state;
  peer.endpoint = source;
  onAuthenticatedPacketReceived(peer);
  onPacketTraversal(peer);

  auto ephemeral = generateKeyPair();
  if (!ephemeral) return;
  uint32_t index = newIndex(peer, nullptr);
  ResponseMessage response{};
  if (!createResponse(peer.keys, peer.handshake, ephemeral->privateKey, index,
                      _obfuscation.headerOf(MessageKind::response).draw(), response)) {
    _indices.erase(index);
    peer.handshake.clear();
    return;
  }
  wipe(ephemeral->privateKey);
  peer.cookies.addMacs(response, now);
  auto& datagram = queueDatagram(source, _obfuscation.prefixOf(MessageKind::response));
  datagram.insert(datagram.end(), response.begin(), response.end());
  peer.txBytes += datagram.size();
  peer.lastHandshakeSent = now;

  uint32_t remoteIndex = peer.handshake.remoteIndex;
  SessionKeys keys = deriveSessionKeys(peer.handshake, false);
  _indices.erase(index);
  installKeypair(peer, std::make_unique<Keypair>(keys, index, remoteIndex, now, false));
  wipe(keys.send);
  wipe(keys.receive);
  onSessionKeysDerived(peer);
  onAuthenticatedPacketSent(peer);
}

void Device::handleResponse(ByteView message, const Endpoint& source) {
  if (!_hasPrivateKey || !admitHandshake(message, source)) return;
  auto it = _indices.find(readLe32(message.data() + 8));
  if (it == _indices.end() || it->second.keypair != nullptr) return;
  Peer& peer = *it->second.peer;
  if (peer.handshake.localIndex != it->first) return;
  if (!consumeResponse(_identity, peer.keys, peer.handshake, message)) return;
  Instant now = _clock.now();
  uint32_t localIndex = peer.handshake.localIndex, remoteIndex = peer.handshake.remoteIndex;
  SessionKeys keys = deriveSessionKeys(peer.handshake, true);
  _indices.erase(localIndex);
  installKeypair(peer, std::make_unique<Keypair>(keys, localIndex, remoteIndex, now, true));
  wipe(keys.send);
  wipe(keys.receive);
  peer.endpoint = source;
  peer.rxBytes += message.size();
  onHandshakeComplete(peer);
  onSessionKeysDerived(peer);
  onAuthenticatedPacketReceived(peer);
  onPacketTraversal(peer);
  // The responder may not send until it hears from us on the new session: confirm it at once.
  if (peer.staged.empty())
    sendKeepalive(peer);
  else
    flushStaged(peer);
}

void Device::handleCookieReply(ByteView message) {
  auto it = _indices.find(readLe32(message.data() + 4));
  if (it == _indices.end()) return;
  (void)it->second.peer->cookies.consumeReply(message, _clock.now());
}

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

// ---- transport -----------------------------------------------------------------------------------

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
  randomFill(datagram.bytes);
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

// ---- timers --------------------------------------------------------------------------------------

void Device::onHandshakeComplete(Peer& peer) {
  peer.retransmitAt.reset();
  peer.handshakeAttempts = 0;
  peer.lastMinuteHandshakeSent = false;
  peer.lastHandshake = _clock.wallNow();
}

void Device::onSessionKeysDerived(Peer& peer) { peer.zeroKeysAt = _clock.now() + 3 * rejectAfterTime; }

void Device::onAuthenticatedPacketReceived(Peer& peer) { peer.newHandshakeAt.reset(); }

void Device::onAuthenticatedPacketSent(Peer& peer) { peer.keepaliveAt.reset(); }

void Device::onPacketTraversal(Peer& peer) {
  if (peer.persistentKeepalive > 0)
    peer.persistentAt = _clock.now() + std::chrono::seconds(peer.persistentKeepalive);
}

void Device::onDataSent(Peer& peer) {
  if (!peer.newHandshakeAt) peer.newHandshakeAt = _clock.now() + keepaliveTimeout + rekeyTimeout + jitter();
}

void Device::onDataReceived(Peer& peer) {
  if (!peer.keepaliveAt)
    peer.keepaliveAt = _clock.now() + keepaliveTimeout;
  else
    peer.keepaliveAgain = true;
}

void Device::processTimers() {
  std::unique_lock lock(_mu);
  Instant now = _clock.now();
  for (auto& [key, peerPtr] : _peers) {
    Peer& peer = *peerPtr;
    if (expired(peer.retransmitAt, now)) {
      peer.retransmitAt.reset();
      if (peer.handshakeAttempts > maxTimerHandshakes) {
        peer.keepaliveAt.reset();
        peer.staged.clear();
        if (!peer.zeroKeysAt) peer.zeroKeysAt = now + 3 * rejectAfterTime;
      } else {
        ++peer.handshakeAttempts;
        sendInitiation(peer, true);
      }
    }
    if (expired(peer.newHandshakeAt, now)) {
      peer.newHandshakeAt.reset();
      sendInitiation(peer, false);
    }
    if (expired(peer.keepaliveAt, now)) {
      peer.keepaliveAt.reset();
      sendKeepalive(peer);
      if (peer.keepaliveAgain) {
        peer.keepaliveAgain = false;
        peer.keepaliveAt = now + keepaliveTimeout;
      }
    }
    if (expired(peer.persistentAt, now)) {
      peer.persistentAt.reset();
      if (peer.persistentKeepalive > 0) sendKeepalive(peer);
    }
    if (expired(peer.zeroKeysAt, now)) {
      peer.zeroKeysAt.reset();
      expireSessions(peer);
    }
  }
  finishCall(lock);
}

}  // namespace velmo::wg
