/*
 * Builds key encapsulation on the deterministic K-PKE by deriving its randomness from hashes.
 * Encapsulation hashes the message with the hash of the encapsulation key to get both the shared
 * secret and the encryption randomness. Decapsulation decrypts the message, repeats that hash and
 * encryption, and compares the ciphertexts to choose which secret to return. generateKeyPair and
 * encapsulate only draw random bytes and pass them to the Internal forms.
 */
#include "proxycore/mlkem/mlkem768.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <string>

#include "common/secure_random.hpp"
#include "proxycore/mlkem/kpke.hpp"
#include "proxycore/mlkem/sha3.hpp"

namespace velmo::proxycore::mlkem768 {
namespace {

using mlkem::kPkePrivateKeySize;

// The 2400-byte decapsulation key holds the K-PKE private key (1152), the encapsulation key
// (1184), its hash (32) and z (32). Key generation, the key check and decapsulation share these
// offsets, so a change here alters the stored key format.
constexpr size_t kEkOffset = kPkePrivateKeySize;                   // 1152
constexpr size_t kHashOffset = kEkOffset + kEncapsulationKeySize;  // 2336
constexpr size_t kZOffset = kHashOffset + 32;                      // 2368

// 0xff when the two byte strings are equal, else 0; looks at every byte.
uint8_t equalMask(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  uint8_t difference = 0;
  // Differences are collected without an early exit, so the running time does not show where the
  // first mismatch lies. b must be at least as long as a.
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
  // difference - 1 borrows into bit 8 only when difference == 0.
  return static_cast<uint8_t>(((static_cast<uint32_t>(difference) - 1) >> 8) & 0xff);
}

}  // namespace

KeyPair keyGenInternal(std::span<const uint8_t, 32> d, std::span<const uint8_t, 32> z) {
  const std::array<uint8_t, 1> k{static_cast<uint8_t>(mlkem::kK)};
  SecretArray<64> rhoSigma;
  // The byte k = 3 is hashed after d, which ties the derived keys to this parameter set. The first
  // half of the output is the public rho, the second the secret sigma.
  rhoSigma.bytes = mlkem::sha3_512({d, k});
  mlkem::PkeKeyPair pke = mlkem::pkeKeyGen(rhoSigma.span().first<32>(), rhoSigma.span().last<32>());

  KeyPair keys;
  keys.encapsulationKey = pke.publicKey;
  auto dk = keys.decapsulationKey.span();
  std::copy(pke.privateKey.bytes.begin(), pke.privateKey.bytes.end(), dk.begin());
  std::copy(pke.publicKey.begin(), pke.publicKey.end(), dk.begin() + kEkOffset);
  const auto h = mlkem::sha3_256({pke.publicKey});
  std::copy(h.begin(), h.end(), dk.begin() + kHashOffset);
  std::copy(z.begin(), z.end(), dk.begin() + kZOffset);
  return keys;
}

Result<KeyPair> generateKeyPair() {
  SecretArray<kSeedSize> seed;
  if (auto random = secureRandom(seed.span()); !random) return fail(random.error().wrap("ML-KEM-768 key"));
  // The first 32 bytes become d and the last 32 become z, the order in which a stored seed must be
  // split to rebuild the same pair.
  return keyGenInternal(seed.span().first<32>(), seed.span().last<32>());
}

Result<> checkEncapsulationKey(std::span<const uint8_t> encapsulationKey) {
  if (encapsulationKey.size() != kEncapsulationKeySize) {
    return fail("ML-KEM-768 encapsulation key has " + std::to_string(encapsulationKey.size()) +
                " bytes, expected " + std::to_string(kEncapsulationKeySize));
  }
  // Three bytes hold two coefficients, and 1152 is a multiple of 3, so i + 2 stays in range. The
  // 32 bytes after them are rho, which may have any value.
  for (size_t i = 0; i < kPkePrivateKeySize; i += 3) {
    // The raw values are tested because byteDecode would reduce them mod q unnoticed: bytes 01 0d
    // give a0 = 3329, which is refused, while 00 0d give 3328, which passes.
    const uint32_t a0 = encapsulationKey[i] | ((encapsulationKey[i + 1] & 0x0fu) << 8);
    const uint32_t a1 =
        (encapsulationKey[i + 1] >> 4) | (static_cast<uint32_t>(encapsulationKey[i + 2]) << 4);
    if (a0 >= mlkem::kQ || a1 >= mlkem::kQ) {
      return fail("ML-KEM-768 encapsulation key has a coefficient not below q at byte " + std::to_string(i));
    }
  }
  return {};
}

Result<Encapsulation> encapsulateInternal(std::span<const uint8_t> encapsulationKey,
                                          std::span<const uint8_t, 32> message) {
  if (auto check = checkEncapsulationKey(encapsulationKey); !check) return fail(check.error());
  // The length was checked above, which the fixed-size span relies on.
  const std::span<const uint8_t, kEncapsulationKeySize> ek(encapsulationKey.data(), kEncapsulationKeySize);
  const auto h = mlkem::sha3_256({ek});
  SecretArray<64> kr;
  // Hashing the key's hash with the message binds the result to this key. The first 32 bytes are
  // the shared secret, the last 32 the encryption randomness.
  kr.bytes = mlkem::sha3_512({message, h});

  Encapsulation result;
  std::copy_n(kr.bytes.begin(), 32, result.sharedSecret.bytes.begin());
  mlkem::pkeEncrypt(ek, message, kr.span().last<32>(), result.ciphertext);
  return result;
}

Result<Encapsulation> encapsulate(std::span<const uint8_t> encapsulationKey) {
  SecretArray<32> message;
  if (auto random = secureRandom(message.span()); !random) {
    return fail(random.error().wrap("ML-KEM-768 encapsulation"));
  }
  return encapsulateInternal(encapsulationKey, message.span());
}

Result<> checkDecapsulationKey(std::span<const uint8_t> decapsulationKey) {
  if (decapsulationKey.size() != kDecapsulationKeySize) {
    return fail("ML-KEM-768 decapsulation key has " + std::to_string(decapsulationKey.size()) +
                " bytes, expected " + std::to_string(kDecapsulationKeySize));
  }
  // The length check must come first, because the subspan and the stored hash lie at fixed
  // offsets.
  const auto h = mlkem::sha3_256({decapsulationKey.subspan(kEkOffset, kEncapsulationKeySize)});
  if (!std::equal(h.begin(), h.end(), decapsulationKey.begin() + kHashOffset)) {
    return fail("ML-KEM-768 decapsulation key is corrupt: its hash of the encapsulation key does not match");
  }
  return {};
}

Result<SharedSecret> decapsulate(std::span<const uint8_t> decapsulationKey,
                                 std::span<const uint8_t> ciphertext) {
  if (ciphertext.size() != kCiphertextSize) {
    return fail("ML-KEM-768 ciphertext has " + std::to_string(ciphertext.size()) + " bytes, expected " +
                std::to_string(kCiphertextSize));
  }
  if (auto check = checkDecapsulationKey(decapsulationKey); !check) return fail(check.error());
  const std::span<const uint8_t, kCiphertextSize> c(ciphertext.data(), kCiphertextSize);
  const auto dkPke = decapsulationKey.subspan<0, kPkePrivateKeySize>();
  const auto ek = decapsulationKey.subspan<kEkOffset, kEncapsulationKeySize>();
  const auto h = decapsulationKey.subspan<kHashOffset, 32>();
  const auto z = decapsulationKey.subspan<kZOffset, 32>();

  // Any ciphertext of the right length decrypts to some 32 bytes; only the re-encryption below
  // tells whether they are the encapsulated message.
  const SecretArray<32> message = mlkem::pkeDecrypt(dkPke, c);
  SecretArray<64> kr;
  kr.bytes = mlkem::sha3_512({message.span(), h});
  // Computed on every call, even when it is not returned, so the work done does not reveal whether
  // the ciphertext matched.
  SharedSecret rejection;
  mlkem::shake256({z, c}, rejection.span());

  Ciphertext reencrypted;
  // Uses the same key, message and randomness as encapsulation did, so a ciphertext made for this
  // key comes out byte for byte the same when the message was recovered.
  mlkem::pkeEncrypt(ek, message.span(), kr.span().last<32>(), reencrypted);
  const uint8_t keep = equalMask(c, reencrypted);

  SharedSecret result;
  for (size_t i = 0; i < kSharedSecretSize; ++i) {
    // keep is 0xff or 0, so all bytes come from one source: 0xff takes kr, 0 takes rejection.
    result.bytes[i] = static_cast<uint8_t>((kr.bytes[i] & keep) | (rejection.bytes[i] & ~keep));
  }
  return result;
}

}  // namespace velmo::proxycore::mlkem768
