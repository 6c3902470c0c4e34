// The device's handshakes: initiations (with the AmneziaWG signature and junk datagrams before them),
// responses, cookie replies under load, and the keypairs they produce.
#include "wg/device.hpp"
#include "wg/device_outbox.hpp"
#include "wg/random.hpp"

namespace velmo::wg {

// Starts a handshake or retries one, at most once per rekeyTimeout whoever asks. A call with
// isRetry false restarts the attempt count, while processTimers passes true to keep its count
// running.
void Device::sendInitiation(Peer& peer, bool isRetry) {
  if (!isRetry) peer.handshakeAttempts = 0;
  Instant now = _clock.now();
  if (peer.lastHandshakeSent && now - *peer.lastHandshakeSent < rekeyTimeout) return;
  if (!_hasPrivateKey || !peer.endpoint || !_up) return;
  peer.lastHandshakeSent = now;

  auto ephemeral = generateKeyPair();
  if (!ephemeral) return;
  clearHandshake(peer);
  // The null keypair marks the index as a pending handshake, which is the kind of entry
  // handleResponse accepts.
  uint32_t index = newIndex(peer, nullptr);
  InitiationMessage message{};
  if (!createInitiation(_identity, peer.keys, peer.handshake, ephemeral->privateKey, tai64n(_clock.wallNow()),
                        index, _obfuscation.headerOf(MessageKind::initiation).draw(), message)) {
    // No message left with this index, so no answer can use it; leaving it would keep a stale
    // entry that points at the peer.
    _indices.erase(index);
    return;
  }
  wipe(ephemeral->privateKey);
  peer.cookies.addMacs(message, now);

  auto unixSeconds = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(_clock.wallNow().time_since_epoch()).count());
  // Signature and junk datagrams are queued ahead of the initiation so that they leave before it.
  // Unset signatures are skipped. Both kinds count towards txBytes, but the timer events below run
  // once, for the initiation alone.
  for (const auto& signature : _obfuscation.signature) {
    if (!signature) continue;
    auto bytes = signature->generate(unixSeconds);
    queueDatagram(*peer.endpoint, 0).assign(bytes.begin(), bytes.end());
    peer.txBytes += bytes.size();
  }
  for (auto& junk : makeJunk(_obfuscation)) {
    peer.txBytes += junk.size();
    queueDatagram(*peer.endpoint, 0).assign(junk.begin(), junk.end());
  }
  size_t prefix = _obfuscation.prefixOf(MessageKind::initiation);
  auto& datagram = queueDatagram(*peer.endpoint, prefix);
  datagram.insert(datagram.end(), message.begin(), message.end());
  peer.txBytes += datagram.size();

  onAuthenticatedPacketSent(peer);
  onPacketTraversal(peer);
  // The retry falls at least rekeyTimeout after lastHandshakeSent, so the check at the top lets it
  // through. The jitter keeps two peers from retrying in lockstep.
  peer.retransmitAt = now + rekeyTimeout + jitter();
}

// Decides whether a handshake message deserves the expensive key operations. Messages are counted
// before mac1 is checked, so invalid ones add to the load too. With the default limit of 128, the
// 129th message in a window sets _underLoadUntil one second ahead and is itself already handled as
// under load.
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
  // A valid mac2 shows that the sender received a cookie at this source address, so limiting by
  // address is meaningful only from here on. Without one the message is dropped and answered with
  // a cookie, and the sender has to try again.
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
  // The initiator's static key is encrypted in the message, so the peer can be looked up only
  // partway through consuming it. Null stands for an unknown key.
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
  // Both marks move only once an initiation has passed the two checks, so a refused one does not
  // extend the flood interval.
  peer.lastTimestamp = consumed->timestamp;
  peer.lastInitiationConsumed = now;
  clearHandshake(peer);
  peer.handshake = consumed->state;
  // The endpoint follows the source address only after the initiation has been authenticated and
  // found fresh.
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
  // A response counts as a sent handshake too: sendInitiation then stays quiet for rekeyTimeout,
  // so we don't start a competing handshake right after answering one.
  peer.lastHandshakeSent = now;

  uint32_t remoteIndex = peer.handshake.remoteIndex;
  SessionKeys keys = deriveSessionKeys(peer.handshake, false);
  // The index changes role here: the pending entry goes, and the same number becomes the local
  // index of the new keypair.
  _indices.erase(index);
  installKeypair(peer, std::make_shared<Keypair>(keys, index, remoteIndex, now, false));
  wipe(keys.send);
  wipe(keys.receive);
  // Unlike handleResponse, this path does not call onHandshakeComplete: a responder's session is
  // unconfirmed until the initiator sends on it.
  onSessionKeysDerived(peer);
  onAuthenticatedPacketSent(peer);
}

void Device::handleResponse(ByteView message, const Endpoint& source) {
  if (!_hasPrivateKey || !admitHandshake(message, source)) return;
  // The receiver index follows the 4-byte type and the 4-byte sender index. An entry that already
  // has a keypair belongs to a finished handshake, so a repeated response is dropped here.
  auto it = _indices.find(readLe32(message.data() + 8));
  if (it == _indices.end() || it->second.keypair != nullptr) return;
  Peer& peer = *it->second.peer;
  // The response must answer the peer's current attempt, not one that has been replaced.
  if (peer.handshake.localIndex != it->first) return;
  if (!consumeResponse(_identity, peer.keys, peer.handshake, message)) return;
  Instant now = _clock.now();
  uint32_t localIndex = peer.handshake.localIndex, remoteIndex = peer.handshake.remoteIndex;
  SessionKeys keys = deriveSessionKeys(peer.handshake, true);
  _indices.erase(localIndex);
  installKeypair(peer, std::make_shared<Keypair>(keys, localIndex, remoteIndex, now, true));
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

// Accepts an index with or without a keypair. A cookie reply may answer our response, and by then
// handleInitiation has already turned that index into a keypair's.
void Device::handleCookieReply(ByteView message) {
  auto it = _indices.find(readLe32(message.data() + 4));
  if (it == _indices.end()) return;
  (void)it->second.peer->cookies.consumeReply(message, _clock.now());
}

}  // namespace velmo::wg
