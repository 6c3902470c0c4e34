#pragma once
// Polynomial arithmetic of ML-KEM over Z_q[X]/(X^256 + 1), q = 3329. Every stored coefficient is
// canonical, in [0, q-1]; the NTT representation is the standard's bit-reversed order, which is also the
// order in which keys are serialised.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velmo::proxycore::mlkem {

inline constexpr uint32_t kQ = 3329;
inline constexpr size_t kN = 256;

using Poly = std::array<uint16_t, kN>;

void ntt(Poly& f);
void inverseNtt(Poly& f);
[[nodiscard]] Poly multiplyNtts(const Poly& f, const Poly& g);
void addTo(Poly& acc, const Poly& g);
void subtractFrom(Poly& acc, const Poly& g);

// ByteEncode_d / ByteDecode_d. decode12 reduces each 12-bit value mod q.
void byteEncode(const Poly& f, unsigned d, std::span<uint8_t> out);  // out: 32*d bytes
[[nodiscard]] Poly byteDecode(std::span<const uint8_t> in, unsigned d);

[[nodiscard]] Poly compress(const Poly& f, unsigned d);
[[nodiscard]] Poly decompress(const Poly& f, unsigned d);
[[nodiscard]] uint16_t compressValue(uint16_t x, unsigned d);
[[nodiscard]] uint16_t decompressValue(uint16_t y, unsigned d);

// SamplePolyCBD_2 over a 128-byte PRF output.
[[nodiscard]] Poly samplePolyCbd2(std::span<const uint8_t, 128> bytes);

// The NTT twiddles zetas[i] = 17^BitRev7(i) mod q, exposed for tests.
[[nodiscard]] const std::array<uint16_t, 128>& zetas();

}  // namespace velmo::proxycore::mlkem
