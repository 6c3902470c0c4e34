/*
 * Creates X25519 key pairs and derives the public key of a given private one, both through OpenSSL
 * and one shared helper. The functions work on raw 32-byte keys, while callers exchange Base64
 * text. OpenSSL failures become a runtime_error, but text that is not a usable key gives an empty
 * result.
 */
#include "client/lib/core/vpn/keys.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QByteArray>
#include <array>
#include <memory>
#include <stdexcept>

#include "common/openssl/openssl_error.hpp"

namespace velmo::client {

namespace {

constexpr std::size_t keySize = 32;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

[[noreturn]] void raiseOpenSsl(const char* operation) { throw std::runtime_error(openSslErrorText(operation)); }

// privateKey must hold exactly 32 bytes, since OpenSSL refuses another length for X25519 and this
// then throws; both callers ensure it.
QByteArray publicFromPrivate(const QByteArray& privateKey) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(privateKey.constData()),
                                        static_cast<std::size_t>(privateKey.size())));
  if (!key) raiseOpenSsl("EVP_PKEY_new_raw_private_key");
  QByteArray publicKey(keySize, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t length = keySize;
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()), &length) !=
          1 ||
      length != keySize) {
    raiseOpenSsl("EVP_PKEY_get_raw_public_key");
  }
  return publicKey;
}

}  // namespace

QCoro::Task<WgKeyPair> generateWgKeyPair() {
  // RAND_priv_bytes draws from OpenSSL's private generator, which is seeded by the OS random source.
  QByteArray privateKey(keySize, '\0');
  if (RAND_priv_bytes(reinterpret_cast<unsigned char*>(privateKey.data()), keySize) != 1) {
    raiseOpenSsl("RAND_priv_bytes");
  }
  // Clamped as `wg genkey` does, so the stored key is the canonical scalar.
  privateKey[0] = static_cast<char>(privateKey[0] & 248);
  // Clears the top bit and sets the one below it: 0xFF becomes 0x7F and 0x00 becomes 0x40.
  privateKey[31] = static_cast<char>((privateKey[31] & 127) | 64);
  const QByteArray publicKey = publicFromPrivate(privateKey);
  co_return WgKeyPair{.privateKey = QString::fromLatin1(privateKey.toBase64()),
                      .publicKey = QString::fromLatin1(publicKey.toBase64())};
}

QString wgPublicKey(const QString& privateKeyBase64) {
  const auto decoded =
      QByteArray::fromBase64Encoding(privateKeyBase64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  // Checking the length here turns a wrong-sized key into an empty string; passed on, it would end
  // in an exception.
  if (!decoded || decoded.decoded.size() != keySize) return {};
  return QString::fromLatin1(publicFromPrivate(decoded.decoded).toBase64());
}

}  // namespace velmo::client
