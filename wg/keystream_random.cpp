/*
 * Serves random bytes and ranged numbers from a buffer of ChaCha20 keystream. fill copies from the
 * buffer and calls refill when it is used up; refill first rekeys through reseed if the schedule
 * says so. The free functions use one generator per thread, so its buffer and counters need no
 * lock.
 */
#include "wg/keystream_random.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "common/fatal.hpp"
#include "common/secure_random.hpp"
#include "common/uniform_random.hpp"
#include "wg/noise.hpp"

namespace velmo::wg {

KeystreamRandom::KeystreamRandom(SeedSource seed, KeystreamSchedule schedule, Now now)
    : _seed(std::move(seed)), _schedule(schedule), _now(std::move(now)), _cipher(EVP_CIPHER_CTX_new()) {
  // Without a first key nothing unpredictable can come out; predictable prefixes and types would mark the
  // traffic, so this stops as randomFill does.
  if (_cipher == nullptr || !reseed()) fatal("AmneziaWG keystream: no first key");
  // Marks the zeroed buffer as used up, so the first fill generates keystream before it copies
  // anything.
  _used = _buffer.size();
}

KeystreamRandom::~KeystreamRandom() {
  OPENSSL_cleanse(_buffer.data(), _buffer.size());
  EVP_CIPHER_CTX_free(_cipher);
}

bool KeystreamRandom::reseed() {
  std::array<uint8_t, 48> seed{};
  bool keyed =
      _seed(seed) && EVP_EncryptInit_ex(_cipher, EVP_chacha20(), nullptr, seed.data(), seed.data() + 32) == 1;
  OPENSSL_cleanse(seed.data(), seed.size());
  // Returning before the counters change keeps a failed rekey due at the next refill.
  if (!keyed) return false;
  _sinceReseed = 0;
  _reseededAt = _now();
  ++_reseeds;
  return true;
}

void KeystreamRandom::refill() {
  bool due = _sinceReseed >= _schedule.bytes || _now() - _reseededAt >= _schedule.interval;
  // A failed rekey keeps the current keystream, which stays unpredictable; the next refill tries again.
  if (due) (void)reseed();
  // Encrypting zeros yields the keystream itself.
  std::memset(_buffer.data(), 0, _buffer.size());
  int length = 0;
  if (EVP_EncryptUpdate(_cipher, _buffer.data(), &length, _buffer.data(), static_cast<int>(_buffer.size())) !=
          1 ||
      static_cast<size_t>(length) != _buffer.size())
    fatal("AmneziaWG keystream: ChaCha20 failed");
  // Counts whole buffers: at the default 2^24 bytes, 4096 refills of 4096 bytes reach the limit
  // and the next one rekeys.
  _sinceReseed += _buffer.size();
  _used = 0;
}

void KeystreamRandom::fill(std::span<uint8_t> out) {
  // A request may span refills: with 4090 bytes used, a 10-byte request takes 6, refills, then
  // takes 4.
  while (!out.empty()) {
    if (_used == _buffer.size()) refill();
    size_t n = std::min(out.size(), _buffer.size() - _used);
    std::memcpy(out.data(), _buffer.data() + _used, n);
    _used += n;
    out = out.subspan(n);
  }
}

uint32_t KeystreamRandom::between(uint32_t low, uint32_t high) {
  return uniformBetween(low, high, [this] {
    std::array<uint8_t, 4> bytes;
    fill(bytes);
    return readLe32(bytes.data());
  });
}

KeystreamRandom& KeystreamRandom::forThisThread() {
  thread_local KeystreamRandom generator(secureRandom);
  return generator;
}

void obfuscationFill(std::span<uint8_t> out) {
  if (!out.empty()) KeystreamRandom::forThisThread().fill(out);
}

uint32_t obfuscationBetween(uint32_t low, uint32_t high) {
  // Equal bounds leave nothing to draw, so a fixed value costs no keystream.
  return low == high ? low : KeystreamRandom::forThisThread().between(low, high);
}

}  // namespace velmo::wg
