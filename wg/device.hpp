#pragma once
// The userspace WireGuard device: peers, handshakes, timers and the transport path between a packet
// device (the TUN side) and a UDP transport. Both sides are small interfaces so tests can wire devices
// together in memory and drive time by hand. Every public member is thread-safe; the sealing, opening and
// the socket and TUN writes a call causes happen after its lock is released, so the TUN and UDP sides run
// on several threads and the crypto on a pool; what leaves still leaves in the order the lock saw it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "wg/allowed_ips.hpp"
#include "wg/cookie.hpp"
#include "wg/crypto_pool.hpp"
#include "wg/endpoint.hpp"
#include "wg/obfuscation.hpp"
#include "wg/packet_buffer.hpp"
#include "wg/peer.hpp"
#include "wg/rate_limiter.hpp"
#include "wg/turn_order.hpp"

namespace velmo::wg {

struct Datagram {
  Endpoint endpoint;
  ByteView bytes;
};

// The UDP side. open() binds IPv4 and IPv6 sockets on `port` (0 = any) and returns the port bound.
class UdpTransport {
 public:
  virtual ~UdpTransport() = default;
  [[nodiscard]] virtual Result<uint16_t> open(uint16_t port) = 0;
  [[nodiscard]] virtual Result<> setMark(uint32_t mark) = 0;
  virtual void send(std::span<const Datagram> datagrams) = 0;
  virtual void close() = 0;
};

// The TUN side as the device sees it: where decrypted packets go, a batch at a time.
class PacketSink {
 public:
  virtual ~PacketSink() = default;
  virtual void writePackets(std::span<const ByteView> packets) = 0;
  [[nodiscard]] virtual size_t mtu() const = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual Instant now() const = 0;
  [[nodiscard]] virtual std::chrono::system_clock::time_point wallNow() const = 0;
};
[[nodiscard]] Clock& systemClock();

struct DeviceOptions {
  // Handshake messages per second above which the device is "under load" and answers with cookies.
  uint32_t underLoadHandshakesPerSecond = 128;
  // How old a session we initiated may grow before we start a new handshake. Only tests and the lab
  // shorten it, to see rekeying without waiting two minutes.
  std::chrono::seconds rekeyAfterTime = wg::rekeyAfterTime;
  // Why a configuration was refused, one line each (the UAPI answer carries only an errno).
  std::function<void(const std::string&)> log;
  // Crypto workers besides the calling threads; unset: one per core.
  std::optional<size_t> cryptoThreads = std::nullopt;
};

// UAPI errno values (negative, Linux numbering on every platform).
namespace uapi_errno {
inline constexpr int io = -5;
inline constexpr int invalid = -22;
inline constexpr int protocol = -71;
inline constexpr int addressInUse = -98;
}  // namespace uapi_errno

class Device {
 public:
  Device(UdpTransport& transport, PacketSink& sink, const Clock& clock = systemClock(),
         DeviceOptions options = {});
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The body of a UAPI "set" operation (key=value lines). Returns 0 or a negative errno value; lines
  // before a failing one have taken effect, as in wireguard-go.
  [[nodiscard]] int uapiSet(std::string_view body);
  // The key=value lines of a UAPI "get" answer (without the errno line).
  [[nodiscard]] std::string uapiGet() const;

  // Opens the UDP transport and starts the peers.
  [[nodiscard]] Result<> up();
  // Closes the UDP transport; keys stay.
  void down();

  // `admitted` as for sendPackets: a host reading the UDP side on several threads starts the next read
  // from there; batches admitted in order are written to the TUN side in that order.
  void receiveDatagrams(std::span<const Datagram> datagrams, const std::function<void()>& admitted = {});
  // `admitted`, when set, runs once the call holds the device's lock and before it routes a packet: a
  // host that reads the TUN side on several threads starts the next read from there, so batches read in
  // order take their counters, and leave, in that order while the earlier one is still being sealed.
  void sendPackets(std::span<const ByteView> packets, const std::function<void()>& admitted = {});
  // Runs every timer whose deadline has passed; call often (every few tens of milliseconds).
  void processTimers();

  [[nodiscard]] uint16_t listenPort() const;

 private:
  struct IndexEntry {
    Peer* peer;
    Keypair* keypair;  // nullptr: the index belongs to the peer's pending handshake
  };
  struct Outbox;
  class UapiSetOperation;

  // Configuration (lock held).
  void setPrivateKey(const Key& key);
  Peer* peerFor(const Key& publicKey) const;
  Peer& addPeer(const Key& publicKey);
  void removePeer(const Key& publicKey);
  void removeAllPeers();
  [[nodiscard]] Result<> rebind(uint16_t port);

  // Handshakes.
  void sendInitiation(Peer& peer, bool isRetry);
  void handleInitiation(ByteView message, const Endpoint& source);
  void handleResponse(ByteView message, const Endpoint& source);
  void handleCookieReply(ByteView message);
  // A transport message: checked and queued under the lock, opened without it, then accepted.
  void queueOpen(ByteView message, const Endpoint& source, size_t datagramSize);
  void openQueued(Outbox& out);
  void acceptOpened(Outbox& out, size_t job);
  [[nodiscard]] bool admitHandshake(ByteView message, const Endpoint& source);
  uint32_t newIndex(Peer& peer, Keypair* keypair);
  void installKeypair(Peer& peer, std::shared_ptr<Keypair> keypair);
  void dropKeypair(std::shared_ptr<Keypair>& keypair);
  void clearHandshake(Peer& peer);
  void expireSessions(Peer& peer);

  // Transport.
  void flushStaged(Peer& peer);
  void rekeyIfDue(Peer& peer, const Keypair& keypair);
  void sendKeepalive(Peer& peer);
  [[nodiscard]] bool usableForSending(const Keypair* keypair) const;
  void encryptAndQueue(Peer& peer, Keypair& keypair, ByteView packet);
  PacketBuffer& queueDatagram(const Endpoint& to, size_t prefix);
  // Seals the transport messages the call queued (lock released).
  void sealQueued(Outbox& out);
  // The calling thread's outbox: filled under the lock, emptied by flush() after it.
  static Outbox& outbox();
  void flush(Outbox& out);
  // Releases the lock, then sends and writes what the call produced.
  void finishCall(std::unique_lock<std::mutex>& lock);

  // Timer events.
  void onHandshakeComplete(Peer& peer);
  void onAuthenticatedPacketReceived(Peer& peer);
  void onAuthenticatedPacketSent(Peer& peer);
  void onPacketTraversal(Peer& peer);
  void onDataSent(Peer& peer);
  void onDataReceived(Peer& peer);
  void onSessionKeysDerived(Peer& peer);
  [[nodiscard]] std::chrono::nanoseconds jitter() const;

  UdpTransport& _transport;
  PacketSink& _sink;
  const Clock& _clock;
  DeviceOptions _options;

  mutable std::mutex _mu;
  LocalIdentity _identity;
  bool _hasPrivateKey = false;
  CookieChecker _cookieChecker;
  uint16_t _listenPort = 0;
  uint32_t _fwmark = 0;
  bool _up = false;
  Obfuscation _obfuscation;

  std::map<Key, std::shared_ptr<Peer>> _peers;
  AllowedIps<Peer> _allowedIps;
  std::unordered_map<uint32_t, IndexEntry> _indices;

  Instant _loadWindowStart{};
  uint32_t _handshakesInWindow = 0;
  std::optional<Instant> _underLoadUntil;
  HandshakeRateLimiter _rateLimiter;

  CryptoPool _pool;
  TurnOrder _sendOrder;   // tickets drawn under _mu
  TurnOrder _writeOrder;  // tickets drawn under _mu
};

}  // namespace velmo::wg
