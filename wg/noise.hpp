#pragma once
// Noise_IKpsk2 as WireGuard uses it: building and consuming the initiation and response messages and
// deriving the transport keys. Pure functions over explicit state: the caller supplies ephemeral keys,
// indices, timestamps and the message type value (AmneziaWG draws it from a range), and adds the MACs.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "wg/crypto.hpp"

namespace velmo::wg {

inline constexpr size_t initiationSize = 148;
inline constexpr size_t responseSize = 92;
inline constexpr size_t cookieReplySize = 64;
inline constexpr size_t transportHeaderSize = 16;
inline constexpr size_t keepaliveSize = transportHeaderSize + tagSize;

using InitiationMessage = std::array<uint8_t, initiationSize>;
using ResponseMessage = std::array<uint8_t, responseSize>;
using Tai64n = std::array<uint8_t, 12>;

// TAI64N of a wall-clock time, nanoseconds rounded down to 2^24 ns so the exact send time stays hidden.
[[nodiscard]] Tai64n tai64n(std::chrono::system_clock::time_point time);

struct LocalIdentity {
  Key privateKey{};
  Key publicKey{};
};

struct PeerKeys {
  Key remoteStatic{};
  Key presharedKey{};
  // DH(S_local, S_remote), precomputed once per peer; nullopt for a low-order peer key.
  std::optional<Key> staticShared;
};
[[nodiscard]] PeerKeys makePeerKeys(const LocalIdentity& local, const Key& remoteStatic,
                                    const Key& presharedKey);

struct HandshakeState {
  enum class Stage { none, initiationCreated, initiationConsumed, responseCreated };
  Stage stage = Stage::none;
  Hash chainingKey{};
  Hash hash{};
  Key localEphemeral{};  // private key
  Key remoteEphemeral{};
  uint32_t localIndex = 0;
  uint32_t remoteIndex = 0;

  void clear();
};

struct SessionKeys {
  Key send{};
  Key receive{};
};

uint32_t readLe32(const uint8_t* p);
void writeLe32(uint8_t* p, uint32_t value);

// Initiator. Fills everything but mac1/mac2; false if a DH yields a low-order result.
[[nodiscard]] bool createInitiation(const LocalIdentity& local, const PeerKeys& peer, HandshakeState& state,
                                    const Key& ephemeralPrivate, const Tai64n& timestamp, uint32_t localIndex,
                                    uint32_t type, InitiationMessage& out);

struct ConsumedInitiation {
  Key remoteStatic{};
  Tai64n timestamp{};
  HandshakeState state;
};
// Responder. `findPeer` maps the decrypted initiator key to its peer keys (nullptr: unknown peer).
[[nodiscard]] std::optional<ConsumedInitiation> consumeInitiation(
    const LocalIdentity& local, ByteView message, const std::function<const PeerKeys*(const Key&)>& findPeer);

// Responder, after consumeInitiation. Fills everything but the MACs.
[[nodiscard]] bool createResponse(const PeerKeys& peer, HandshakeState& state, const Key& ephemeralPrivate,
                                  uint32_t localIndex, uint32_t type, ResponseMessage& out);

// Initiator; `state` is changed only on success.
[[nodiscard]] bool consumeResponse(const LocalIdentity& local, const PeerKeys& peer, HandshakeState& state,
                                   ByteView message);

// Transport keys of a completed handshake; wipes the handshake secrets.
[[nodiscard]] SessionKeys deriveSessionKeys(HandshakeState& state, bool initiator);

}  // namespace velmo::wg
