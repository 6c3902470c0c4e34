#include "wg/rate_limiter.hpp"

namespace velmo::wg {

bool HandshakeRateLimiter::allow(const IpAddress& source, Instant now) {
  // Buckets idle for a second are full again and can go; this keeps a flood of sources from growing
  // the table without bound.
  if (now - _lastSweep >= std::chrono::seconds(1)) {
    std::erase_if(_buckets,
                  [&](const auto& entry) { return now - entry.second.last >= std::chrono::seconds(1); });
    _lastSweep = now;
  }
  IpAddress key = source.withoutZone();
  auto [it, inserted] = _buckets.try_emplace(key, Bucket{maxTokens, now});
  Bucket& bucket = it->second;
  if (!inserted) {
    bucket.tokens = std::min<std::chrono::nanoseconds>(maxTokens, bucket.tokens + (now - bucket.last));
    bucket.last = now;
  }
  if (bucket.tokens < packetCost) return false;
  bucket.tokens -= packetCost;
  return true;
}

}  // namespace velmo::wg
