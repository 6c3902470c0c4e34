#pragma once
// The cryptographic primitives of WireGuard's Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s, on OpenSSL EVP.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace velmo::wg {

inline constexpr size_t keySize = 32;
inline constexpr size_t tagSize = 16;
inline constexpr size_t macSize = 16;
inline constexpr size_t xnonceSize = 24;

using Key = std::array<uint8_t, keySize>;
using Hash = std::array<uint8_t, 32>;
using Mac = std::array<uint8_t, macSize>;
using ByteView = std::span<const uint8_t>;

// Overwrites `bytes` so that secrets do not linger in freed memory.
void wipe(std::span<uint8_t> bytes);

// BLAKE2s-256 of the concatenation of `parts`.
[[nodiscard]] Hash blake2s(std::initializer_list<ByteView> parts);
// BLAKE2s in keyed mode with a 16-byte digest (mac1, mac2, cookie values); `key` is 1..32 bytes.
[[nodiscard]] Mac blake2sMac(ByteView key, std::initializer_list<ByteView> parts);
// RFC 2104 HMAC over BLAKE2s-256.
[[nodiscard]] Hash hmacBlake2s(ByteView key, ByteView data);
// WireGuard's HKDF: returns T1..Tn (n = out.size(), 1..3).
void kdf(ByteView key, ByteView input, std::span<Hash> out);

struct KeyPair {
  Key privateKey;
  Key publicKey;
};
// Clamps a private key the way X25519 reads it.
void clamp(Key& privateKey);
[[nodiscard]] Key publicKeyOf(const Key& privateKey);
// A fresh random clamped key pair.
[[nodiscard]] Result<KeyPair> generateKeyPair();
// X25519; nullopt when the result is all zeros (a low-order peer point).
[[nodiscard]] std::optional<Key> x25519(const Key& privateKey, const Key& peerPublic);

// ChaCha20-Poly1305 with WireGuard's nonce (4 zero bytes || counter LE). `out` holds plain + 16.
void aeadSeal(const Key& key, uint64_t counter, ByteView plain, ByteView aad, std::span<uint8_t> out);
// `out` holds sealed - 16 bytes; false if authentication fails.
[[nodiscard]] bool aeadOpen(const Key& key, uint64_t counter, ByteView sealed, ByteView aad,
                            std::span<uint8_t> out);

// RFC 8439 ChaCha20-Poly1305 with a caller-chosen 12-byte nonce (test vectors, XChaCha).
void chachaPolySeal(const Key& key, ByteView nonce12, ByteView plain, ByteView aad, std::span<uint8_t> out);
[[nodiscard]] bool chachaPolyOpen(const Key& key, ByteView nonce12, ByteView sealed, ByteView aad,
                                  std::span<uint8_t> out);

// HChaCha20 (draft-irtf-cfrg-xchacha 2.2): derives a subkey from a key and a 16-byte nonce.
[[nodiscard]] Key hchacha20(const Key& key, ByteView nonce16);
void xaeadSeal(const Key& key, ByteView nonce24, ByteView plain, ByteView aad, std::span<uint8_t> out);
[[nodiscard]] bool xaeadOpen(const Key& key, ByteView nonce24, ByteView sealed, ByteView aad,
                             std::span<uint8_t> out);

// ChaCha20-Poly1305 bound to one transport key: a keypair has one per direction. Its OpenSSL contexts are
// keyed once and reused, so a packet costs only its nonce; threads that seal or open with the same key at
// the same time each lease a context of their own (at most one per thread ever gets created).
class TransportCipher {
 public:
  TransportCipher(const Key& key, bool encrypt);
  ~TransportCipher();
  TransportCipher(const TransportCipher&) = delete;
  TransportCipher& operator=(const TransportCipher&) = delete;

  // One context, held for a run of packets; not to be shared between threads.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    // Seals `plain` followed by `zeros` zero bytes into `out` (plain + zeros + 16 bytes); in place is
    // allowed (out.data() == plain.data()).
    void seal(uint64_t counter, ByteView plain, size_t zeros, std::span<uint8_t> out);
    // `out` holds sealed - 16 bytes; false if authentication fails. In place is allowed.
    [[nodiscard]] bool open(uint64_t counter, ByteView sealed, std::span<uint8_t> out);

   private:
    friend class TransportCipher;
    Lease(TransportCipher& owner, void* context) : _owner(&owner), _context(context) {}
    TransportCipher* _owner;
    void* _context;
  };
  [[nodiscard]] Lease lease();

  void seal(uint64_t counter, ByteView plain, std::span<uint8_t> out) { lease().seal(counter, plain, 0, out); }
  [[nodiscard]] bool open(uint64_t counter, ByteView sealed, std::span<uint8_t> out) {
    return lease().open(counter, sealed, out);
  }

 private:
  struct Contexts;
  std::unique_ptr<Contexts> _contexts;
};

}  // namespace velmo::wg
