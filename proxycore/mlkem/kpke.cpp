/*
 * Encrypts 32-byte messages with all randomness supplied by the caller, so equal inputs give equal
 * outputs. Key generation samples s and e, moves both to NTT form and stores t = A*s + e next to
 * rho; encryption rebuilds A from that rho. Products are formed in NTT form, and encryption and
 * decryption go back to coefficient form before they compress. Decryption subtracts s*u from v and
 * rounds what is left to message bits.
 */
#include "proxycore/mlkem/kpke.hpp"

#include "proxycore/mlkem/sha3.hpp"

namespace velmo::proxycore::mlkem {
namespace {

constexpr unsigned kDu = 10;
constexpr unsigned kDv = 4;
constexpr size_t kC1Size = kK * 32 * kDu;

// Public data only (rho), so the rejection loop may branch.
Poly sampleNtt(std::span<const uint8_t, 32> rho, uint8_t column, uint8_t row) {
  const std::array<uint8_t, 2> indices{column, row};
  Shake128Stream xof({rho, indices});
  Poly a{};
  size_t count = 0;
  std::array<uint8_t, 3> c{};
  while (count < kN) {
    xof.read(c);
    // Three bytes carry two 12-bit candidates: 01 0d 00 gives d1 = 0xd01 = 3329, which is refused,
    // and d2 = 0, which is kept.
    const uint16_t d1 = static_cast<uint16_t>(c[0] | ((c[1] & 0x0f) << 8));
    const uint16_t d2 = static_cast<uint16_t>((c[1] >> 4) | (c[2] << 4));
    if (d1 < kQ) a[count++] = d1;
    // The second candidate needs its own room check, because d1 may just have filled the last
    // slot.
    if (d2 < kQ && count < kN) a[count++] = d2;
  }
  return a;
}

Poly sampleCbd(std::span<const uint8_t, 32> seed, uint8_t counter) {
  const std::array<uint8_t, 1> n{counter};
  SecretArray<128> prf;
  shake256({seed, n}, prf.span());
  return samplePolyCbd2(prf.span());
}

void encodeVector(const PolyVec& v, std::span<uint8_t> out) {
  for (size_t i = 0; i < kK; ++i) byteEncode(v[i], 12, out.subspan(i * kPolyBytes, kPolyBytes));
}

PolyVec decodeVector(std::span<const uint8_t> in) {
  PolyVec v;
  for (size_t i = 0; i < kK; ++i) v[i] = byteDecode(in.subspan(i * kPolyBytes, kPolyBytes), 12);
  return v;
}

Poly dot(const PolyVec& a, const PolyVec& b) {
  Poly sum{};
  for (size_t i = 0; i < kK; ++i) addTo(sum, multiplyNtts(a[i], b[i]));
  return sum;
}

// Wipes the polynomial vectors that hold secrets or noise before they leave scope.
struct WipedVector {
  PolyVec value{};
  ~WipedVector() { OPENSSL_cleanse(value.data(), sizeof value); }
};

}  // namespace

Matrix expandMatrix(std::span<const uint8_t, 32> rho) {
  Matrix a;
  for (uint8_t i = 0; i < kK; ++i) {
    // The column is hashed before the row, so j comes first; swapping the two would produce the
    // transposed matrix.
    for (uint8_t j = 0; j < kK; ++j) a[i][j] = sampleNtt(rho, j, i);
  }
  return a;
}

PkeKeyPair pkeKeyGen(std::span<const uint8_t, 32> rho, std::span<const uint8_t, 32> sigma) {
  const Matrix a = expandMatrix(rho);
  WipedVector s, e;
  for (uint8_t i = 0; i < kK; ++i) {
    s.value[i] = sampleCbd(sigma, i);
    // Counters 0 to 2 feed s and 3 to 5 feed e, so no two polynomials come from the same PRF
    // output.
    e.value[i] = sampleCbd(sigma, static_cast<uint8_t>(kK + i));
    ntt(s.value[i]);
    ntt(e.value[i]);
  }
  PolyVec t;
  for (size_t i = 0; i < kK; ++i) {
    // t stays in NTT form: it is serialised that way, and pkeEncrypt passes the decoded vector
    // straight to dot.
    t[i] = dot(a[i], s.value);
    addTo(t[i], e.value[i]);
  }
  PkeKeyPair keys;
  encodeVector(t, keys.publicKey);
  std::copy(rho.begin(), rho.end(), keys.publicKey.begin() + kPkePrivateKeySize);
  encodeVector(s.value, keys.privateKey.span());
  return keys;
}

void pkeEncrypt(std::span<const uint8_t, kPkePublicKeySize> publicKey, std::span<const uint8_t, 32> message,
                std::span<const uint8_t, 32> randomness, std::span<uint8_t, kPkeCiphertextSize> ciphertext) {
  const PolyVec t = decodeVector(publicKey.first(kPkePrivateKeySize));
  const Matrix a = expandMatrix(publicKey.subspan<kPkePrivateKeySize, 32>());
  WipedVector y, e1;
  for (uint8_t i = 0; i < kK; ++i) {
    y.value[i] = sampleCbd(randomness, i);
    ntt(y.value[i]);
    // Counters continue from y, and e2 takes 6. Only y is transformed, since e1 and e2 are added
    // after the inverse NTT.
    e1.value[i] = sampleCbd(randomness, static_cast<uint8_t>(kK + i));
  }
  Poly e2 = sampleCbd(randomness, 2 * kK);

  for (size_t i = 0; i < kK; ++i) {
    Poly u{};
    // a[j][i] reads the matrix transposed, unlike key generation; this is what makes the terms
    // with A cancel in decryption.
    for (size_t j = 0; j < kK; ++j) addTo(u, multiplyNtts(a[j][i], y.value[j]));
    inverseNtt(u);
    addTo(u, e1.value[i]);
    byteEncode(compress(u, kDu), kDu, ciphertext.subspan(i * 32 * kDu, 32 * kDu));
  }

  Poly v = dot(t, y.value);
  inverseNtt(v);
  addTo(v, e2);
  // Each message bit becomes a coefficient of 0 or 1665, about half of q, so that moderate noise
  // cannot turn one into the other.
  const Poly mu = decompress(byteDecode(message, 1), 1);
  addTo(v, mu);
  byteEncode(compress(v, kDv), kDv, ciphertext.subspan(kC1Size, 32 * kDv));
  // These are plain Poly values without the wiping destructor of WipedVector, so they are cleared
  // by hand.
  OPENSSL_cleanse(e2.data(), sizeof e2);
  OPENSSL_cleanse(v.data(), sizeof v);
}

SecretArray<32> pkeDecrypt(std::span<const uint8_t, kPkePrivateKeySize> privateKey,
                           std::span<const uint8_t, kPkeCiphertextSize> ciphertext) {
  WipedVector s;
  s.value = decodeVector(privateKey);
  Poly product{};
  for (size_t i = 0; i < kK; ++i) {
    Poly u = decompress(byteDecode(ciphertext.subspan(i * 32 * kDu, 32 * kDu), kDu), kDu);
    ntt(u);
    addTo(product, multiplyNtts(s.value[i], u));
  }
  inverseNtt(product);
  Poly w = decompress(byteDecode(ciphertext.subspan(kC1Size, 32 * kDv), kDv), kDv);
  subtractFrom(w, product);
  SecretArray<32> message;
  // One-bit compression rounds away the noise: coefficients from 833 to 2496 give 1, the others
  // give 0.
  byteEncode(compress(w, 1), 1, message.span());
  OPENSSL_cleanse(w.data(), sizeof w);
  OPENSSL_cleanse(product.data(), sizeof product);
  return message;
}

}  // namespace velmo::proxycore::mlkem
