/*
 * Checks the polynomial arithmetic beneath ML-KEM: fixed values for the zeta table and for
 * rounding, then round trips through the transform and the byte encoding. The last test multiplies
 * two polynomials in transformed form and compares the product with one worked out by hand.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "proxycore/mlkem/poly.hpp"

namespace velmo::proxycore::mlkem {
namespace {

TEST(MlKemPoly, ZetasMatchTheStandardTable) {
  const std::array<uint16_t, 16> firstRow{1,    1729, 2580, 3289, 2642, 630,  1897, 848,
                                          1062, 1919, 193,  797,  2786, 3260, 569,  1746};
  EXPECT_TRUE(std::equal(firstRow.begin(), firstRow.end(), zetas().begin()));
  // Entry i is 17 raised to the 7-bit reversal of i, modulo 3329. Index 64 reverses to 1, giving
  // 17.
  EXPECT_EQ(zetas()[64], 17);
  EXPECT_EQ(zetas()[127], 2154);
}

TEST(MlKemPoly, CompressAndDecompressSpotValues) {
  struct Case {
    unsigned d;
    uint16_t x;
    uint16_t compressed;
  };
  // Rounding can reach 2^d and must wrap to 0: for d=10, 3328 * 1024 / 3329 is about 1023.7, which
  // rounds to 1024 and becomes 0, while 3327 gives 1023.
  for (Case c : {Case{10, 3328, 0}, Case{4, 3328, 0}, Case{1, 3328, 0}, Case{10, 3327, 1023}, Case{4, 832, 4},
                 Case{4, 1664, 8}, Case{4, 2496, 12}, Case{10, 832, 256}, Case{10, 1664, 512},
                 Case{10, 2496, 768}, Case{1, 832, 0}, Case{1, 833, 1}, Case{1, 2496, 1}, Case{1, 2497, 0}}) {
    EXPECT_EQ(compressValue(c.x, c.d), c.compressed) << "d=" << c.d << " x=" << c.x;
  }
  struct Back {
    unsigned d;
    uint16_t y;
    uint16_t value;
  };
  // Halves round up: 3329 / 2 = 1664.5 becomes 1665.
  for (Back b : {Back{1, 1, 1665}, Back{4, 1, 208}, Back{4, 8, 1665}, Back{4, 15, 3121}, Back{10, 1, 3},
                 Back{10, 512, 1665}, Back{10, 1023, 3326}}) {
    EXPECT_EQ(decompressValue(b.y, b.d), b.value) << "d=" << b.d << " y=" << b.y;
  }
}

TEST(MlKemPoly, NttRoundTripsAndEncodingsInvert) {
  Poly f{};
  for (size_t i = 0; i < kN; ++i) f[i] = static_cast<uint16_t>((i * 2731 + 17) % kQ);
  Poly g = f;
  ntt(g);
  EXPECT_NE(g, f);
  inverseNtt(g);
  EXPECT_EQ(g, f);

  for (unsigned d : {1u, 4u, 10u, 12u}) {
    Poly small{};
    // Twelve bits could hold up to 4095, but coefficients stay below kQ, so that width is reduced
    // by kQ and not by 4096.
    for (size_t i = 0; i < kN; ++i) small[i] = static_cast<uint16_t>(f[i] % (d == 12 ? kQ : (1u << d)));
    std::vector<uint8_t> bytes(32 * d);
    byteEncode(small, d, bytes);
    EXPECT_EQ(byteDecode(bytes, d), small) << "d=" << d;
  }
}

TEST(MlKemPoly, MultiplyingInNttFormIsNegacyclicConvolution) {
  // (1 + X) * X^255 = X^255 + X^256 = X^255 - 1 in Z_q[X]/(X^256 + 1).
  Poly a{}, b{};
  a[0] = 1;
  a[1] = 1;
  b[255] = 1;
  ntt(a);
  ntt(b);
  Poly product = multiplyNtts(a, b);
  inverseNtt(product);
  Poly expected{};
  // -1 is stored as kQ - 1, since coefficients are unsigned.
  expected[0] = kQ - 1;
  expected[255] = 1;
  EXPECT_EQ(product, expected);
}

}  // namespace
}  // namespace velmo::proxycore::mlkem
