#pragma once
// Randomness for what the wire shows anyway: AmneziaWG prefixes, message type draws from the H ranges,
// junk datagrams and the random tags of I-packets. One ChaCha20 keystream per thread, keyed from the OS
// source and rekeyed on a schedule, so a packet costs a few bytes of keystream instead of a DRBG call with
// its lock. Keys, indices and nonces keep using randomFill (OpenSSL's DRBG).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "common/result.hpp"

struct evp_cipher_ctx_st;

namespace velmo::wg {

// When a generator takes a fresh key: after this much output or this long, whichever comes first.
struct KeystreamSchedule {
  uint64_t bytes = uint64_t{1} << 24;
  std::chrono::seconds interval{60};
};

class KeystreamRandom {
 public:
  // Fills its argument with 48 bytes: the ChaCha20 key, then the 16-byte counter-and-nonce block.
  using SeedSource = std::function<Result<>(std::span<uint8_t>)>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  explicit KeystreamRandom(SeedSource seed, KeystreamSchedule schedule = {},
                           Now now = std::chrono::steady_clock::now);
  ~KeystreamRandom();
  KeystreamRandom(const KeystreamRandom&) = delete;
  KeystreamRandom& operator=(const KeystreamRandom&) = delete;

  void fill(std::span<uint8_t> out);
  // Uniform in [low, high], both ends included; low <= high.
  [[nodiscard]] uint32_t between(uint32_t low, uint32_t high);
  [[nodiscard]] uint64_t reseeds() const { return _reseeds; }

  // The calling thread's generator, seeded from the OS source.
  [[nodiscard]] static KeystreamRandom& forThisThread();

 private:
  void refill();
  [[nodiscard]] bool reseed();

  SeedSource _seed;
  KeystreamSchedule _schedule;
  Now _now;
  evp_cipher_ctx_st* _cipher;
  std::array<uint8_t, 4096> _buffer{};
  size_t _used = 0;
  uint64_t _sinceReseed = 0;
  std::chrono::steady_clock::time_point _reseededAt{};
  uint64_t _reseeds = 0;
};

// The calling thread's generator, for padding and header draws.
void obfuscationFill(std::span<uint8_t> out);
[[nodiscard]] uint32_t obfuscationBetween(uint32_t low, uint32_t high);

}  // namespace velmo::wg
