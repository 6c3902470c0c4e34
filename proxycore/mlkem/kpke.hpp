#pragma once
// K-PKE, the inner public-key encryption of ML-KEM-768 (k = 3, eta1 = eta2 = 2, du = 10, dv = 4).
// Only mlkem768.cpp and the known-answer tests of the intermediate values use it directly.

#include <array>
#include <cstdint>
#include <span>

#include "proxycore/crypto/secret.hpp"
#include "proxycore/mlkem/poly.hpp"

namespace velmo::proxycore::mlkem {

inline constexpr size_t kK = 3;
inline constexpr size_t kPolyBytes = 384;
inline constexpr size_t kPkePrivateKeySize = kK * kPolyBytes;         // 1152
inline constexpr size_t kPkePublicKeySize = kPkePrivateKeySize + 32;  // 1184
inline constexpr size_t kPkeCiphertextSize = kK * 320 + 128;          // 1088

using PolyVec = std::array<Poly, kK>;
using Matrix = std::array<PolyVec, kK>;  // [row][column], in NTT form

// A-hat[i][j] = SampleNTT(rho || j || i).
[[nodiscard]] Matrix expandMatrix(std::span<const uint8_t, 32> rho);

struct PkeKeyPair {
  std::array<uint8_t, kPkePublicKeySize> publicKey{};
  SecretArray<kPkePrivateKeySize> privateKey;
};

[[nodiscard]] PkeKeyPair pkeKeyGen(std::span<const uint8_t, 32> rho, std::span<const uint8_t, 32> sigma);
void pkeEncrypt(std::span<const uint8_t, kPkePublicKeySize> publicKey, std::span<const uint8_t, 32> message,
                std::span<const uint8_t, 32> randomness, std::span<uint8_t, kPkeCiphertextSize> ciphertext);
[[nodiscard]] SecretArray<32> pkeDecrypt(std::span<const uint8_t, kPkePrivateKeySize> privateKey,
                                         std::span<const uint8_t, kPkeCiphertextSize> ciphertext);

}  // namespace velmo::proxycore::mlkem
