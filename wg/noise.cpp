/*
 * Runs both sides of the handshake over a chaining key and a running hash, which initiator and
 * responder must advance with the same inputs in the same order. createInitiation is answered by
 * consumeInitiation and createResponse on the other side, then consumeResponse follows at the
 * initiator, and deriveSessionKeys ends it on both. Sealed fields are bound to the hash so far and
 * their ciphertext is then mixed in, so a difference in an earlier input shows up as a failed
 * open.
 */
#include "wg/noise.hpp"

#include <openssl/crypto.h>

#include <cstring>
#include <string_view>

namespace velmo::wg {
namespace {

constexpr std::string_view construction = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
constexpr std::string_view identifier = "WireGuard v1 zx2c4 Jason@zx2c4.com";

ByteView text(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

const Hash& initialChainingKey() {
  static const Hash c0 = blake2s({text(construction)});
  return c0;
}
const Hash& initialHash() {
  static const Hash h0 = blake2s({initialChainingKey(), text(identifier)});
  return h0;
}

void mixHash(Hash& hash, ByteView data) { hash = blake2s({hash, data}); }

void mixKey(Hash& chainingKey, ByteView input) {
  Hash out[1];
  kdf(chainingKey, input, out);
  chainingKey = out[0];
}

// (C, k) = KDF2(C, input)
Key mixKeyAndGetKey(Hash& chainingKey, ByteView input) {
  Hash out[2];
  kdf(chainingKey, input, out);
  chainingKey = out[0];
  Key key = out[1];
  wipe(out[1]);
  return key;
}

// Takes three outputs: the new chaining key, a value that goes into the hash so that the
// transcript depends on the preshared key, and the key for the response's empty payload. The hash
// must advance before that payload is sealed or opened, as it is bound to it.
void mixPsk(Hash& chainingKey, Hash& hash, Key& key, const Key& psk) {
  Hash out[3];
  kdf(chainingKey, psk, out);
  chainingKey = out[0];
  mixHash(hash, out[1]);
  key = out[2];
  wipe(out[1]);
  wipe(out[2]);
}

}  // namespace

uint32_t readLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void writeLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

Tai64n tai64n(std::chrono::system_clock::time_point time) {
  auto sinceEpoch = time.time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  auto nanos = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
  // Clears the low 24 bits: 0x12345678 becomes 0x12000000, so times within the same step of about
  // 16.8 ms give equal stamps.
  nanos &= ~uint32_t{0xFFFFFF};
  // TAI64 labels count from 2^62, and the extra 10 is the TAI offset in seconds at 1970. Writing
  // the label big-endian makes later stamps compare greater byte by byte.
  uint64_t label = 0x400000000000000AULL + static_cast<uint64_t>(seconds.count());
  Tai64n out{};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(label >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(nanos >> (24 - 8 * i));
  return out;
}

PeerKeys makePeerKeys(const LocalIdentity& local, const Key& remoteStatic, const Key& presharedKey) {
  PeerKeys keys;
  keys.remoteStatic = remoteStatic;
  keys.presharedKey = presharedKey;
  keys.staticShared = x25519(local.privateKey, remoteStatic);
  return keys;
}

// Leaves both indices as they are. With the stage back at none, createResponse and consumeResponse
// refuse the state.
void HandshakeState::clear() {
  wipe(chainingKey);
  wipe(hash);
  wipe(localEphemeral);
  wipe(remoteEphemeral);
  stage = Stage::none;
}

bool createInitiation(const LocalIdentity& local, const PeerKeys& peer, HandshakeState& state,
                      const Key& ephemeralPrivate, const Tai64n& timestamp, uint32_t localIndex,
                      uint32_t type, InitiationMessage& out) {
  if (!peer.staticShared) return false;
  HandshakeState next;
  next.chainingKey = initialChainingKey();
  next.hash = initialHash();
  // The responder's static key opens the transcript on both sides: here it is the peer's key, in
  // consumeInitiation the local one.
  mixHash(next.hash, peer.remoteStatic);

  next.localEphemeral = ephemeralPrivate;
  Key ephemeralPublic = publicKeyOf(ephemeralPrivate);
  mixKey(next.chainingKey, ephemeralPublic);
  mixHash(next.hash, ephemeralPublic);

  auto ephemeralStatic = x25519(ephemeralPrivate, peer.remoteStatic);
  if (!ephemeralStatic) return false;
  Key key = mixKeyAndGetKey(next.chainingKey, *ephemeralStatic);
  wipe(*ephemeralStatic);

  out.fill(0);
  writeLe32(out.data(), type);
  writeLe32(out.data() + 4, localIndex);
  std::memcpy(out.data() + 8, ephemeralPublic.data(), 32);
  // The 32-byte key and its 16-byte tag fill offsets 40 to 87, and the timestamp's 12 + 16 bytes
  // fill 88 to 115. The last 32 bytes stay zero for the MACs.
  auto encryptedStatic = std::span(out).subspan(40, 48);
  aeadSeal(key, 0, local.publicKey, next.hash, encryptedStatic);
  mixHash(next.hash, encryptedStatic);

  // A new key for the timestamp is what allows nonce 0 again.
  key = mixKeyAndGetKey(next.chainingKey, *peer.staticShared);
  auto encryptedTimestamp = std::span(out).subspan(88, 28);
  aeadSeal(key, 0, timestamp, next.hash, encryptedTimestamp);
  mixHash(next.hash, encryptedTimestamp);
  wipe(key);

  next.localIndex = localIndex;
  next.remoteIndex = 0;
  next.stage = HandshakeState::Stage::initiationCreated;
  state.clear();
  state = next;
  next.clear();
  return true;
}

std::optional<ConsumedInitiation> consumeInitiation(
    const LocalIdentity& local, ByteView message,
    const std::function<const PeerKeys*(const Key&)>& findPeer) {
  // The exact size keeps the fixed offsets below in range.
  if (message.size() != initiationSize) return std::nullopt;
  ConsumedInitiation result;
  HandshakeState& s = result.state;
  s.chainingKey = initialChainingKey();
  s.hash = initialHash();
  mixHash(s.hash, local.publicKey);
  std::memcpy(s.remoteEphemeral.data(), message.data() + 8, 32);
  mixHash(s.hash, s.remoteEphemeral);
  mixKey(s.chainingKey, s.remoteEphemeral);

  auto ephemeralStatic = x25519(local.privateKey, s.remoteEphemeral);
  if (!ephemeralStatic) return std::nullopt;
  Key key = mixKeyAndGetKey(s.chainingKey, *ephemeralStatic);
  wipe(*ephemeralStatic);
  auto encryptedStatic = message.subspan(40, 48);
  if (!aeadOpen(key, 0, encryptedStatic, s.hash, result.remoteStatic)) return std::nullopt;
  mixHash(s.hash, encryptedStatic);

  // The peer can be looked up only now, because its static key travels encrypted. The returned
  // pointer must stay valid until its shared secret has been mixed in.
  const PeerKeys* peer = findPeer(result.remoteStatic);
  if (peer == nullptr || !peer->staticShared) return std::nullopt;
  key = mixKeyAndGetKey(s.chainingKey, *peer->staticShared);
  auto encryptedTimestamp = message.subspan(88, 28);
  bool ok = aeadOpen(key, 0, encryptedTimestamp, s.hash, result.timestamp);
  wipe(key);
  if (!ok) return std::nullopt;
  mixHash(s.hash, encryptedTimestamp);

  s.remoteIndex = readLe32(message.data() + 4);
  s.stage = HandshakeState::Stage::initiationConsumed;
  return result;
}

bool createResponse(const PeerKeys& peer, HandshakeState& state, const Key& ephemeralPrivate,
                    uint32_t localIndex, uint32_t type, ResponseMessage& out) {
  if (state.stage != HandshakeState::Stage::initiationConsumed) return false;
  HandshakeState next = state;
  next.localEphemeral = ephemeralPrivate;
  Key ephemeralPublic = publicKeyOf(ephemeralPrivate);
  mixHash(next.hash, ephemeralPublic);
  mixKey(next.chainingKey, ephemeralPublic);

  auto ee = x25519(ephemeralPrivate, next.remoteEphemeral);
  // This is the same secret consumeResponse calls se: there the initiator's static private key
  // meets this ephemeral public key. A low-order result returns before out or state is touched.
  auto es = x25519(ephemeralPrivate, peer.remoteStatic);
  if (!ee || !es) return false;
  mixKey(next.chainingKey, *ee);
  mixKey(next.chainingKey, *es);
  wipe(*ee);
  wipe(*es);
  Key key{};
  mixPsk(next.chainingKey, next.hash, key, peer.presharedKey);

  out.fill(0);
  writeLe32(out.data(), type);
  writeLe32(out.data() + 4, localIndex);
  writeLe32(out.data() + 8, next.remoteIndex);
  std::memcpy(out.data() + 12, ephemeralPublic.data(), 32);
  // An empty plaintext seals to the tag alone, 16 bytes at offsets 44 to 59. Opening it shows the
  // initiator that both sides mixed the same secrets, preshared key included.
  auto encryptedNothing = std::span(out).subspan(44, 16);
  aeadSeal(key, 0, {}, next.hash, encryptedNothing);
  mixHash(next.hash, encryptedNothing);
  wipe(key);

  next.localIndex = localIndex;
  next.stage = HandshakeState::Stage::responseCreated;
  state = next;
  next.clear();
  return true;
}

bool consumeResponse(const LocalIdentity& local, const PeerKeys& peer, HandshakeState& state,
                     ByteView message) {
  // Success moves the stage on, so a second response is refused; a failed one leaves the state
  // waiting, and a valid response can still follow.
  if (message.size() != responseSize || state.stage != HandshakeState::Stage::initiationCreated) return false;
  HandshakeState next = state;
  Key remoteEphemeral{};
  std::memcpy(remoteEphemeral.data(), message.data() + 12, 32);
  mixHash(next.hash, remoteEphemeral);
  mixKey(next.chainingKey, remoteEphemeral);

  auto ee = x25519(next.localEphemeral, remoteEphemeral);
  auto se = x25519(local.privateKey, remoteEphemeral);
  if (!ee || !se) return false;
  mixKey(next.chainingKey, *ee);
  mixKey(next.chainingKey, *se);
  wipe(*ee);
  wipe(*se);
  Key key{};
  mixPsk(next.chainingKey, next.hash, key, peer.presharedKey);
  auto encryptedNothing = message.subspan(44, 16);
  bool ok = aeadOpen(key, 0, encryptedNothing, next.hash, {});
  wipe(key);
  if (!ok) {
    next.clear();
    return false;
  }
  mixHash(next.hash, encryptedNothing);

  next.remoteEphemeral = remoteEphemeral;
  next.remoteIndex = readLe32(message.data() + 4);
  next.stage = HandshakeState::Stage::responseCreated;  // ready for key derivation as initiator
  state = next;
  next.clear();
  return true;
}

// Call it once, after createResponse or consumeResponse has succeeded: the chaining key is wiped
// here, so the keys cannot be derived again. Both indices survive for the caller.
SessionKeys deriveSessionKeys(HandshakeState& state, bool initiator) {
  Hash out[2];
  kdf(state.chainingKey, {}, out);
  SessionKeys keys;
  // The first output carries initiator-to-responder traffic, so the roles swap: the initiator
  // sends with out[0] and the responder receives with it.
  keys.send = initiator ? out[0] : out[1];
  keys.receive = initiator ? out[1] : out[0];
  wipe(out[0]);
  wipe(out[1]);
  uint32_t localIndex = state.localIndex, remoteIndex = state.remoteIndex;
  state.clear();
  state.localIndex = localIndex;
  state.remoteIndex = remoteIndex;
  return keys;
}

}  // namespace velmo::wg
