#pragma once
// The state the device keeps per peer: keys, handshake, the three keypair slots, staged packets and the
// deadlines of the WireGuard timers.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "wg/cookie.hpp"
#include "wg/crypto.hpp"
#include "wg/endpoint.hpp"
#include "wg/noise.hpp"
#include "wg/replay_window.hpp"

namespace velmo::wg {

using namespace std::chrono_literals;

inline constexpr uint64_t rekeyAfterMessages = uint64_t{1} << 60;
inline constexpr uint64_t rejectAfterMessages = ReplayWindow::rejectAfterMessages;
inline constexpr auto rekeyAfterTime = 120s;
inline constexpr auto rejectAfterTime = 180s;
inline constexpr auto rekeyTimeout = 5s;
inline constexpr auto keepaliveTimeout = 10s;
inline constexpr int maxTimerHandshakes = 90 / 5;  // REKEY_ATTEMPT_TIME / REKEY_TIMEOUT
inline constexpr auto maxRekeyJitter = 333ms;
inline constexpr auto initiationFloodInterval = 20ms;
inline constexpr size_t maxStagedPackets = 128;

// Shared: queued crypto keeps a keypair (and its peer) alive after the device dropped it.
struct Keypair : std::enable_shared_from_this<Keypair> {
  Keypair(const SessionKeys& keys, uint32_t local, uint32_t remote, Instant now, bool isInitiator)
      : sender(keys.send, true),
        receiver(keys.receive, false),
        localIndex(local),
        remoteIndex(remote),
        created(now),
        initiator(isInitiator) {}

  TransportCipher sender;
  TransportCipher receiver;
  uint64_t sendCounter = 0;
  ReplayWindow replay;
  uint32_t localIndex;
  uint32_t remoteIndex;
  Instant created;
  bool initiator;
};

struct Peer : std::enable_shared_from_this<Peer> {
  explicit Peer(const Key& key) : publicKey(key), cookies(key) {}

  Key publicKey;
  Key presharedKey{};
  PeerKeys keys;
  CookieGenerator cookies;
  HandshakeState handshake;
  Tai64n lastTimestamp{};
  std::optional<Instant> lastInitiationConsumed;
  std::optional<Endpoint> endpoint;
  uint16_t persistentKeepalive = 0;

  std::shared_ptr<Keypair> previous, current, next;
  std::deque<std::vector<uint8_t>> staged;

  // Timers: a deadline each, none when not armed.
  std::optional<Instant> retransmitAt, newHandshakeAt, keepaliveAt, persistentAt, zeroKeysAt;
  bool keepaliveAgain = false;
  int handshakeAttempts = 0;
  std::optional<Instant> lastHandshakeSent;
  bool lastMinuteHandshakeSent = false;

  std::optional<std::chrono::system_clock::time_point> lastHandshake;
  uint64_t rxBytes = 0;
  uint64_t txBytes = 0;
  bool removed = false;  // taken off the device while work for it was queued
};

}  // namespace velmo::wg
