#pragma once
// mac1/mac2 and cookie replies: the DoS protection of the handshake. CookieChecker is the receiving side
// (checks MACs against our own key, issues cookies under load); CookieGenerator is kept per peer (writes
// MACs for messages to that peer, stores the cookie it sent us).

#include <array>
#include <chrono>
#include <optional>

#include "wg/crypto.hpp"
#include "wg/noise.hpp"

namespace velmo::wg {

using Instant = std::chrono::steady_clock::time_point;
using CookieReplyMessage = std::array<uint8_t, cookieReplySize>;

inline constexpr auto cookieRefreshTime = std::chrono::seconds(120);

// The two MACs sit in the last 32 bytes of an initiation or response.
[[nodiscard]] ByteView mac1Of(ByteView message);

class CookieChecker {
 public:
  explicit CookieChecker(const Key& localPublic = {});

  [[nodiscard]] bool checkMac1(ByteView message) const;
  // `source` = the sender's address bytes followed by its port.
  [[nodiscard]] bool checkMac2(ByteView message, ByteView source, Instant now);
  // A reply to `message` carrying the cookie for `source`; `nonce` is 24 fresh random bytes.
  [[nodiscard]] CookieReplyMessage makeReply(ByteView message, ByteView source, Instant now, uint32_t type,
                                             ByteView nonce);

 private:
  Mac cookieFor(ByteView source, Instant now);

  Hash _mac1Key{};
  Hash _cookieKey{};
  Key _secret{};
  std::optional<Instant> _secretCreated;
};

class CookieGenerator {
 public:
  explicit CookieGenerator(const Key& remotePublic = {});

  // Writes mac1 and, while a fresh cookie is held, mac2 into the last 32 bytes of `message`.
  void addMacs(std::span<uint8_t> message, Instant now);
  // Accepts a cookie reply answering the last message we MACed; false if it does not authenticate.
  [[nodiscard]] bool consumeReply(ByteView reply, Instant now);

 private:
  Hash _mac1Key{};
  Hash _cookieKey{};
  Mac _cookie{};
  std::optional<Instant> _cookieReceived;
  std::optional<Mac> _lastMac1;
};

}  // namespace velmo::wg
