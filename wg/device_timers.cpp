// The per-peer timers of WireGuard: what each event arms or cancels, and what each deadline does.
#include "wg/device.hpp"
#include "wg/device_outbox.hpp"
#include "wg/random.hpp"

namespace velmo::wg {
namespace {

// An unset deadline never expires; one equal to now already has.
bool expired(const std::optional<Instant>& deadline, Instant now) { return deadline && *deadline <= now; }

}  // namespace

std::chrono::nanoseconds Device::jitter() const {
  return std::chrono::milliseconds(randomBetween(0, static_cast<uint32_t>(maxRekeyJitter.count())));
}

void Device::onHandshakeComplete(Peer& peer) {
  peer.retransmitAt.reset();
  peer.handshakeAttempts = 0;
  peer.lastMinuteHandshakeSent = false;
  peer.lastHandshake = _clock.wallNow();
}

// Each new session pushes the deadline back, so keys are dropped only after a long spell without a
// handshake.
void Device::onSessionKeysDerived(Peer& peer) { peer.zeroKeysAt = _clock.now() + 3 * rejectAfterTime; }

void Device::onAuthenticatedPacketReceived(Peer& peer) { peer.newHandshakeAt.reset(); }

void Device::onAuthenticatedPacketSent(Peer& peer) { peer.keepaliveAt.reset(); }

void Device::onPacketTraversal(Peer& peer) {
  if (peer.persistentKeepalive > 0)
    peer.persistentAt = _clock.now() + std::chrono::seconds(peer.persistentKeepalive);
}

void Device::onDataSent(Peer& peer) {
  // Arms only when unset, so the wait runs from the first unanswered data packet and later sends
  // cannot postpone it. Any authenticated packet received cancels it.
  if (!peer.newHandshakeAt) peer.newHandshakeAt = _clock.now() + keepaliveTimeout + rekeyTimeout + jitter();
}

// The first packet arms the keepalive; more data while it is armed only asks for another round
// after it fires.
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
      // With a limit of n, counts 0 to n still send, so n + 1 retries follow the first initiation
      // before the staged packets are dropped.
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
      // Cleared before acting, since the action may arm deadlines itself.
      peer.newHandshakeAt.reset();
      sendInitiation(peer, false);
    }
    if (expired(peer.keepaliveAt, now)) {
      peer.keepaliveAt.reset();
      sendKeepalive(peer);
      if (peer.keepaliveAgain) {
        peer.keepaliveAgain = false;
        // Set after sendKeepalive because sending an authenticated packet clears keepaliveAt.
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
