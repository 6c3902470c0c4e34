#pragma once
// Per-source limit on handshakes that carry a valid cookie while the device is under load: a token
// bucket of 20 per second with a burst of 5 per IP address (wireguard-go's values).

#include <chrono>
#include <map>

#include "common/ip.hpp"
#include "wg/cookie.hpp"

namespace velmo::wg {

class HandshakeRateLimiter {
 public:
  static constexpr auto packetCost = std::chrono::milliseconds(50);  // 20 per second
  static constexpr auto maxTokens = packetCost * 5;

  [[nodiscard]] bool allow(const IpAddress& source, Instant now);

 private:
  struct Bucket {
    std::chrono::nanoseconds tokens;
    Instant last;
  };
  std::map<IpAddress, Bucket> _buckets;
  Instant _lastSweep{};
};

}  // namespace velmo::wg
