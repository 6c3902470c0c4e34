/*
 * Does the modular arithmetic, bit packing, rounding and noise sampling under K-PKE. The
 * additions, subtractions and butterflies need inputs already in [0, q-1], because their cheap
 * reduction removes at most one q. The forward and inverse transforms walk one twiddle table in
 * opposite directions, and multiplyNtts expects the coefficient order they share. Loops and
 * branches depend on sizes and d, not on coefficient values, since secrets pass through here.
 */
#include "proxycore/mlkem/poly.hpp"

namespace velmo::proxycore::mlkem {
namespace {

// Reverses the low seven bits, so 1 becomes 64 and 3 becomes 96.
constexpr uint32_t bitRev7(uint32_t i) {
  uint32_t r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1u) << (6 - b);
  return r;
}

constexpr uint32_t powMod(uint32_t base, uint32_t exponent) {
  uint32_t result = 1;
  for (uint32_t e = 0; e < exponent; ++e) result = result * base % kQ;
  return result;
}

constexpr std::array<uint16_t, 128> kZetas = [] {
  std::array<uint16_t, 128> table{};
  for (uint32_t i = 0; i < 128; ++i) table[i] = static_cast<uint16_t>(powMod(17, bitRev7(i)));
  return table;
}();

// Odd powers of 17, one for each pair of coefficients left by the NTT; the first two are 17 and
// 3312, which is -17 mod q.
constexpr std::array<uint16_t, 128> kGammas = [] {
  std::array<uint16_t, 128> table{};
  for (uint32_t i = 0; i < 128; ++i) table[i] = static_cast<uint16_t>(powMod(17, 2 * bitRev7(i) + 1));
  return table;
}();

// The inverse of 128 mod q: 128 * 3303 = 422784 = 127 * 3329 + 1.
constexpr uint32_t kInverse128 = 3303;

// Division by the constant q compiles to a multiply and shift, so this is constant time.
constexpr uint16_t reduce(uint32_t x) { return static_cast<uint16_t>(x % kQ); }

// For x in [0, 2q): x mod q by one masked subtraction, cheaper than reduce() and also branch-free.
constexpr uint16_t reduceOnce(uint32_t x) {
  const uint32_t y = x - kQ;
  // If x is below q the subtraction wraps and sets bit 31, so the mask adds q back: 5 stays 5, and
  // 3330 becomes 1.
  return static_cast<uint16_t>(y + ((0u - (y >> 31)) & kQ));
}

}  // namespace

const std::array<uint16_t, 128>& zetas() { return kZetas; }

void ntt(Poly& f) {
  size_t k = 1;
  // Stopping at len 2 leaves 128 pairs rather than single values. The layers use 1 + 2 + ... + 64
  // = 127 twiddles, so k ends past the table's last index.
  for (size_t len = 128; len >= 2; len /= 2) {
    for (size_t start = 0; start < kN; start += 2 * len) {
      const uint32_t zeta = kZetas[k++];
      for (size_t j = start; j < start + len; ++j) {
        const uint16_t t = reduce(zeta * f[j + len]);
        // Adding q before subtracting t keeps the value in [1, 2q-1], as reduceOnce needs. This
        // line must run before f[j] is overwritten.
        f[j + len] = reduceOnce(f[j] + kQ - t);
        f[j] = reduceOnce(f[j] + t);
      }
    }
  }
}

void inverseNtt(Poly& f) {
  size_t k = 127;
  for (size_t len = 2; len <= 128; len *= 2) {
    for (size_t start = 0; start < kN; start += 2 * len) {
      const uint32_t zeta = kZetas[k--];
      for (size_t j = start; j < start + len; ++j) {
        // Keeps the old f[j], which the second output still needs after the sum replaces it.
        const uint16_t t = f[j];
        f[j] = reduceOnce(t + f[j + len]);
        f[j + len] = reduce(zeta * (f[j + len] + kQ - t));
      }
    }
  }
  // Each of the seven layers doubles the scale, so the factor 128 is removed once at the end.
  for (uint16_t& c : f) c = reduce(c * kInverse128);
}

Poly multiplyNtts(const Poly& f, const Poly& g) {
  Poly h{};
  for (size_t i = 0; i < 128; ++i) {
    const uint32_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
    // Multiplies modulo X^2 - gamma. a1 * b1 is reduced first, since the product of three
    // coefficients would overflow 32 bits.
    h[2 * i] = reduce(a0 * b0 + reduce(a1 * b1) * kGammas[i]);
    h[2 * i + 1] = reduce(a0 * b1 + a1 * b0);
  }
  return h;
}

void addTo(Poly& acc, const Poly& g) {
  for (size_t i = 0; i < kN; ++i) acc[i] = reduceOnce(acc[i] + g[i]);
}

void subtractFrom(Poly& acc, const Poly& g) {
  for (size_t i = 0; i < kN; ++i) acc[i] = reduceOnce(acc[i] + kQ - g[i]);
}

void byteEncode(const Poly& f, unsigned d, std::span<uint8_t> out) {
  uint32_t accumulator = 0;
  unsigned bits = 0;
  size_t position = 0;
  // Packs values from the lowest bit up. 256 * d bits are always whole bytes, so nothing is left
  // in the accumulator at the end. Values must fit in d bits, or they would spill into the next
  // one.
  for (uint16_t value : f) {
    accumulator |= static_cast<uint32_t>(value) << bits;
    bits += d;
    while (bits >= 8) {
      out[position++] = static_cast<uint8_t>(accumulator);
      accumulator >>= 8;
      bits -= 8;
    }
  }
}

Poly byteDecode(std::span<const uint8_t> in, unsigned d) {
  Poly f{};
  const uint32_t mask = (1u << d) - 1;
  uint32_t accumulator = 0;
  unsigned bits = 0;
  size_t position = 0;
  for (uint16_t& value : f) {
    while (bits < d) {
      accumulator |= static_cast<uint32_t>(in[position++]) << bits;
      bits += 8;
    }
    value = static_cast<uint16_t>(accumulator & mask);
    accumulator >>= d;
    bits -= d;
    if (d == 12) value = reduce(value);
  }
  return f;
}

uint16_t compressValue(uint16_t x, unsigned d) {
  // Rounds x * 2^d / q to the nearest integer, and the mask wraps the top back to 0: with d = 4, x
  // = 3328 gives 16, stored as 0.
  return static_cast<uint16_t>((((static_cast<uint32_t>(x) << d) + (kQ - 1) / 2) / kQ) & ((1u << d) - 1));
}

uint16_t decompressValue(uint16_t y, unsigned d) {
  // Adding half of 2^d rounds to nearest, so d must be at least 1: with d = 4, y = 8 gives 26640
  // >> 4 = 1665.
  return static_cast<uint16_t>((kQ * y + (1u << (d - 1))) >> d);
}

Poly compress(const Poly& f, unsigned d) {
  Poly out{};
  for (size_t i = 0; i < kN; ++i) out[i] = compressValue(f[i], d);
  return out;
}

Poly decompress(const Poly& f, unsigned d) {
  Poly out{};
  for (size_t i = 0; i < kN; ++i) out[i] = decompressValue(f[i], d);
  return out;
}

Poly samplePolyCbd2(std::span<const uint8_t, 128> bytes) {
  Poly f{};
  for (size_t i = 0; i < kN; ++i) {
    const uint32_t nibble = (bytes[i / 2] >> (4 * (i & 1))) & 0x0f;
    const uint32_t x = (nibble & 1) + ((nibble >> 1) & 1);
    const uint32_t y = ((nibble >> 2) & 1) + ((nibble >> 3) & 1);
    // The difference of two bit pairs lies in [-2, 2], and adding q keeps it unsigned: nibble 1100
    // gives 0 - 2, stored as 3327.
    f[i] = reduceOnce(x + kQ - y);
  }
  return f;
}

}  // namespace velmo::proxycore::mlkem
