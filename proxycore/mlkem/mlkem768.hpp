#pragma once
// ML-KEM-768 (FIPS 203, final): key generation, encapsulation and decapsulation with implicit rejection.
// The *Internal forms take their randomness as input; they exist for known-answer tests and for callers
// that derive keys from a stored seed.

#include <array>
#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "proxycore/crypto/secret.hpp"

namespace velmo::proxycore::mlkem768 {

inline constexpr size_t kEncapsulationKeySize = 1184;
inline constexpr size_t kDecapsulationKeySize = 2400;
inline constexpr size_t kCiphertextSize = 1088;
inline constexpr size_t kSharedSecretSize = 32;
inline constexpr size_t kSeedSize = 64;  // d || z

using EncapsulationKey = std::array<uint8_t, kEncapsulationKeySize>;
using DecapsulationKey = SecretArray<kDecapsulationKeySize>;
using Ciphertext = std::array<uint8_t, kCiphertextSize>;
using SharedSecret = SecretArray<kSharedSecretSize>;

struct KeyPair {
  EncapsulationKey encapsulationKey{};
  DecapsulationKey decapsulationKey;
};

struct Encapsulation {
  Ciphertext ciphertext{};
  SharedSecret sharedSecret;
};

[[nodiscard]] KeyPair keyGenInternal(std::span<const uint8_t, 32> d, std::span<const uint8_t, 32> z);
[[nodiscard]] Result<KeyPair> generateKeyPair();

// The encapsulation-key check: exact length, and every 12-bit coefficient below q.
[[nodiscard]] Result<> checkEncapsulationKey(std::span<const uint8_t> encapsulationKey);
[[nodiscard]] Result<Encapsulation> encapsulateInternal(std::span<const uint8_t> encapsulationKey,
                                                        std::span<const uint8_t, 32> message);
[[nodiscard]] Result<Encapsulation> encapsulate(std::span<const uint8_t> encapsulationKey);

// The decapsulation-key check: exact length, and the embedded H(ek) matches the embedded ek.
[[nodiscard]] Result<> checkDecapsulationKey(std::span<const uint8_t> decapsulationKey);
// Checks both inputs, then never fails: a ciphertext that does not re-encrypt to itself yields the
// implicit-rejection secret J(z || c), selected without a branch.
[[nodiscard]] Result<SharedSecret> decapsulate(std::span<const uint8_t> decapsulationKey,
                                               std::span<const uint8_t> ciphertext);

}  // namespace velmo::proxycore::mlkem768
