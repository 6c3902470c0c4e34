/*
 * Manages the device's sockets, identity, peers and session slots, and sends what a call has
 * queued. Such a call works under _mu, collects output in a per-thread outbox and ends in
 * finishCall, which draws its turns, unlocks, seals and then flushes in turn order. _indices maps
 * each local index to a raw peer pointer and, for a session, its keypair, so entries must go
 * before the objects they point to.
 */
#include "wg/device.hpp"

#include "wg/device_outbox.hpp"
#include "wg/random.hpp"

namespace velmo::wg {
namespace {

class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

Device::Outbox& Device::outbox() {
  // One outbox per thread needs no lock, but devices used on the same thread share it, so flush
  // has to leave it empty.
  thread_local Outbox out;
  return out;
}

void Device::finishCall(std::unique_lock<std::mutex>& lock) {
  Outbox& out = outbox();
  out.up = _up;
  // Turns are drawn while _mu is held, so they follow the order in which calls changed the state.
  // Sealing then runs unlocked, and flush restores that order however long each call's sealing
  // takes.
  if (out.datagramCount > 0) out.sendTicket = _sendOrder.draw();
  if (!out.packetViews.empty() && !out.writeTicket) out.writeTicket = _writeOrder.draw();
  lock.unlock();
  sealQueued(out);
  flush(out);
}

void Device::flush(Outbox& out) {
  if (out.datagramCount > 0) {
    out.datagramViews.clear();
    for (size_t i = 0; i < out.datagramCount; ++i)
      out.datagramViews.push_back({out.datagrams[i].endpoint, out.datagrams[i].bytes});
    _sendOrder.await(out.sendTicket);
    if (out.up) _transport.send(out.datagramViews);
    // The turn is passed on even if the device was down and nothing was sent; otherwise later
    // senders would wait forever.
    _sendOrder.pass();
  }
  out.datagramCount = 0;
  // A ticket may have been drawn although no packet is left to write; its turn must still be
  // passed on.
  if (out.writeTicket) {
    _writeOrder.await(*out.writeTicket);
    if (!out.packetViews.empty()) _sink.writePackets(out.packetViews);
    _writeOrder.pass();
    out.writeTicket.reset();
  }
  out.packetViews.clear();
  out.packetCount = 0;
  // The pins are released only now, when sealing and sending are finished.
  out.keypairPins.clear();
  out.peerPins.clear();
}

Device::Device(UdpTransport& transport, PacketSink& sink, const Clock& clock, DeviceOptions options)
    : _transport(transport),
      _sink(sink),
      _clock(clock),
      _options(std::move(options)),
      _pool(_options.cryptoThreads.value_or(CryptoPool::defaultThreads())) {}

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
  // The mark is applied to sockets that are already open; if that fails they are closed again and
  // the device stays down.
  if (_fwmark != 0) {
    if (auto mark = _transport.setMark(_fwmark); !mark) {
      _transport.close();
      return fail(mark.error().wrap("device up"));
    }
  }
  _listenPort = *port;
  // Must be set before finishCall, which copies it to the outbox; with false there, flush would
  // drop the keepalives queued below.
  _up = true;
  for (auto& [key, peer] : _peers) {
    if (peer->persistentKeepalive > 0) sendKeepalive(*peer);
  }
  finishCall(lock);
  return {};
}

// Peers and their sessions stay in place; only the sockets go.
void Device::down() {
  std::lock_guard lock(_mu);
  if (!_up) return;
  _transport.close();
  _up = false;
}

Result<> Device::rebind(uint16_t port) {
  // While down, the port is only stored for the next up() to open.
  if (!_up) {
    _listenPort = port;
    return {};
  }
  if (port == _listenPort) return {};  // wg setconf repeats the port; keep the sockets
  _transport.close();
  auto bound = _transport.open(port);
  if (!bound) {
    // The old sockets are already closed at this point, so a failed open leaves the device down.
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
  // Clamping would turn a zero key into a non-zero one by setting a bit in byte 31, so zero is
  // tested first.
  if (key != zero) clamp(clamped);
  // Setting the same key again returns here and keeps the running sessions.
  if (_hasPrivateKey ? clamped == _identity.privateKey : key == zero) return;
  _hasPrivateKey = key != zero;
  _identity.privateKey = clamped;
  _identity.publicKey = _hasPrivateKey ? publicKeyOf(clamped) : Key{};
  _cookieChecker = CookieChecker(_identity.publicKey);
  // A peer with our own public key would be ourselves, so it is removed before the loop derives
  // keys for the rest.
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

// The key must not be present yet: emplace would keep the old entry, and the returned reference
// would point to a destroyed Peer.
Peer& Device::addPeer(const Key& publicKey) {
  auto peer = std::make_shared<Peer>(publicKey);
  peer->keys = makePeerKeys(_identity, publicKey, peer->presharedKey);
  Peer& ref = *peer;
  _peers.emplace(publicKey, std::move(peer));
  return ref;
}

void Device::removePeer(const Key& publicKey) {
  auto it = _peers.find(publicKey);
  if (it == _peers.end()) return;
  Peer& peer = *it->second;
  // _indices and _allowedIps refer to the peer by raw pointer, so both are cleared before the
  // erase. The flag is for holders of another shared_ptr, for whom the Peer lives on.
  expireSessions(peer);
  _allowedIps.removePeer(&peer);
  peer.removed = true;
  _peers.erase(it);
}

void Device::removeAllPeers() {
  for (auto& [key, peer] : _peers) {
    expireSessions(*peer);
    peer->removed = true;
  }
  _peers.clear();
  _allowedIps.clear();
}

// ---- indices and keypairs ---------------------------------------------------------------------------

uint32_t Device::newIndex(Peer& peer, Keypair* keypair) {
  // emplace refuses an index already in use, so a collision just draws again; success reserves the
  // index at once.
  for (;;) {
    uint32_t index = randomU32();
    if (_indices.emplace(index, IndexEntry{&peer, keypair}).second) return index;
  }
}

void Device::clearHandshake(Peer& peer) {
  if (peer.handshake.stage != HandshakeState::Stage::none) {
    auto it = _indices.find(peer.handshake.localIndex);
    // A null keypair marks an entry still owned by the handshake. If installKeypair has since
    // pointed the index at a session, the entry stays.
    if (it != _indices.end() && it->second.keypair == nullptr) _indices.erase(it);
  }
  peer.handshake.clear();
}

// Slots are emptied through here because resetting the pointer alone would leave a dangling one in
// _indices. An empty slot is fine.
void Device::dropKeypair(std::shared_ptr<Keypair>& keypair) {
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
void Device::installKeypair(Peer& peer, std::shared_ptr<Keypair> keypair) {
  _indices[keypair->localIndex] = IndexEntry{&peer, keypair.get()};
  if (keypair->initiator) {
    // With slots previous P, current C and next N, a new K gives previous N and current K, while P
    // and C are dropped. Without N, C moves to previous.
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
    // The current session is left alone, so it stays usable while the new one waits in next.
    dropKeypair(peer.next);
    peer.next = std::move(keypair);
    dropKeypair(peer.previous);
  }
}

}  // namespace velmo::wg
