/*
 * Turns an X25519 shared secret into a 32-byte auth key and uses that key for two things: sealing
 * or opening a session id, and a 64-byte HMAC over an Ed25519 public key. deriveAuthKey comes
 * first. sealSessionId and openSessionId then run the same AES-GCM pass in opposite directions, so
 * both sides must pass the same random and the same hello bytes, or the tag does not match.
 * Nothing is kept between calls.
 */
#include "proxycore/reality/reality_crypto.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string_view>

#include "proxycore/crypto/hkdf.hpp"
#include "proxycore/crypto/openssl_ptr.hpp"

namespace velmo::proxycore::reality {
namespace {

constexpr size_t kTagSize = 16;

std::array<uint8_t, 16> encodePlaintext(const SessionIdPlaintext& p) {
  std::array<uint8_t, 16> out{};
  std::copy(p.version.begin(), p.version.end(), out.begin());
  // Big-endian: 0x01020304 is stored as 01 02 03 04 in bytes 4 to 7. Byte 3 keeps the zero from
  // the initialiser.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(p.unixTime >> (24 - 8 * i));
  std::copy(p.shortId.begin(), p.shortId.end(), out.begin() + 8);
  return out;
}

// One AES-256-GCM pass over 16 bytes; `tag` is written when encrypting and checked when decrypting.
bool aesGcm(bool encrypt, const AuthKey& key, std::span<const uint8_t, 32> random,
            std::span<const uint8_t> aad, std::span<const uint8_t, 16> in, std::span<uint8_t, 16> out,
            std::span<uint8_t, kTagSize> tag) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // Bytes 0 to 19 of the random salt the key derivation; the 12 left over are GCM's default nonce
  // length, so none has to be set.
  const uint8_t* nonce = random.data() + 20;
  bool ok = ctx &&
            EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce, encrypt) == 1 &&
            EVP_CipherUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1 &&
            EVP_CipherUpdate(ctx.get(), out.data(), &length, in.data(), static_cast<int>(in.size())) == 1;
  // Decryption compares the tag in the final call, so it must be set before; when encrypting, the
  // tag exists only after that call.
  if (ok && !encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) == 1;
  ok = ok && EVP_CipherFinal_ex(ctx.get(), out.data() + length, &length) == 1;
  if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, tag.data()) == 1;
  // OpenSSL's error queue belongs to the thread, and an entry left here could be misread by a
  // later TLS call on it.
  if (!ok) ERR_clear_error();
  return ok;
}

}  // namespace

AuthKey deriveAuthKey(std::span<const uint8_t> sharedSecret, std::span<const uint8_t, 32> random) {
  static constexpr std::string_view info = "REALITY";
  const SecretBytes prk = hkdfExtract(EVP_sha256(), random.first(20), sharedSecret);
  const SecretBytes okm =
      hkdfExpand(EVP_sha256(), prk, {reinterpret_cast<const uint8_t*>(info.data()), info.size()}, 32);
  AuthKey key;
  std::copy(okm.begin(), okm.end(), key.bytes.begin());
  return key;
}

Result<std::array<uint8_t, 32>> sealSessionId(const AuthKey& key, std::span<const uint8_t, 32> random,
                                              const SessionIdPlaintext& plaintext,
                                              std::span<const uint8_t> clientHelloWithZeroedId) {
  const auto in = encodePlaintext(plaintext);
  std::array<uint8_t, 32> sealed{};
  // GCM keeps the length, so 16 bytes of ciphertext and the 16-byte tag fill the 32-byte session
  // id exactly.
  if (!aesGcm(true, key, random, clientHelloWithZeroedId, in, std::span(sealed).first<16>(),
              std::span(sealed).last<16>())) {
    return fail("REALITY session id sealing failed");
  }
  return sealed;
}

Result<SessionIdPlaintext> openSessionId(const AuthKey& key, std::span<const uint8_t, 32> random,
                                         std::span<const uint8_t, 32> sealed,
                                         std::span<const uint8_t> clientHelloWithZeroedId) {
  std::array<uint8_t, 16> plain{};
  std::array<uint8_t, kTagSize> tag{};
  std::copy(sealed.begin() + 16, sealed.end(), tag.begin());
  // The plaintext is written before the tag is checked, so `plain` must not be used when this
  // fails.
  if (!aesGcm(false, key, random, clientHelloWithZeroedId, sealed.first<16>(), plain, tag)) {
    return fail("REALITY session id does not open with this key");
  }
  SessionIdPlaintext p;
  std::copy_n(plain.begin(), 3, p.version.begin());
  p.unixTime = (uint32_t{plain[4]} << 24) | (uint32_t{plain[5]} << 16) | (uint32_t{plain[6]} << 8) | plain[7];
  std::copy(plain.begin() + 8, plain.end(), p.shortId.begin());
  return p;
}

std::array<uint8_t, 64> certificateHmac(const AuthKey& key, std::span<const uint8_t, 32> ed25519Public) {
  const SecretBytes mac = hmac(EVP_sha512(), key.bytes, ed25519Public);
  std::array<uint8_t, 64> out{};
  std::copy(mac.begin(), mac.end(), out.begin());
  return out;
}

}  // namespace velmo::proxycore::reality
