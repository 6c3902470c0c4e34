/*
 * Generates the client's ephemeral key pair for one group and later combines it with the server's
 * share into the shared secret. All four groups have a classical OpenSSL key; the hybrid group
 * adds an ML-KEM key pair beside an X25519 one. Peer bytes are checked for length before OpenSSL
 * or ML-KEM sees them, and both X25519 paths and the NIST curves end in the same derive helper.
 */
#include "proxycore/tls/key_share.hpp"

#include <string>

namespace velmo::proxycore::tls {
namespace {

constexpr size_t kX25519Size = 32;
// 1088 bytes of ML-KEM ciphertext plus 32 of X25519 make 1120.
constexpr size_t kHybridServerShareSize = mlkem768::kCiphertextSize + kX25519Size;

// The hybrid group shares the X25519 case, since its ML-KEM half is generated separately in
// KeyShare::generate.
Result<PkeyPtr> generateClassical(uint16_t group) {
  EVP_PKEY* key = nullptr;
  switch (group) {
    case group::x25519:
    case group::x25519MlKem768:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
      break;
    case group::secp256r1:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
    case group::secp384r1:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
      break;
    default:
      return fail("key share group " + std::to_string(group) + " is not supported");
  }
  if (key == nullptr) return fail(openSslErrorText("generate key share " + std::to_string(group)));
  return PkeyPtr(key);
}

Result<std::vector<uint8_t>> encodedPublic(EVP_PKEY* key) {
  unsigned char* encoded = nullptr;
  const size_t length = EVP_PKEY_get1_encoded_public_key(key, &encoded);
  if (length == 0) return fail(openSslErrorText("encode key share"));
  // OpenSSL allocated `encoded`, so the bytes are copied out and its buffer is released with
  // OPENSSL_free.
  std::vector<uint8_t> out(encoded, encoded + length);
  OPENSSL_free(encoded);
  return out;
}

// Asks OpenSSL twice: with a null buffer for the room needed, then for the secret itself. Both
// keys must be of the same type, and for EC on the same curve.
Result<SecretBytes> derive(EVP_PKEY* ours, EVP_PKEY* peer) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, ours, nullptr));
  size_t length = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1) {
    return fail(openSslErrorText("key agreement"));
  }
  SecretBytes secret(length);
  // OpenSSL refuses an all-zero X25519 result here, which is the check RFC 8446 asks for.
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1) return fail(openSslErrorText("key agreement"));
  // The second call may report fewer bytes than the first, so the secret is cut to what was really
  // written.
  secret.resize(length);
  return secret;
}

Result<SecretBytes> deriveX25519(EVP_PKEY* ours, std::span<const uint8_t> peerPublic) {
  if (peerPublic.size() != kX25519Size) {
    return fail("X25519 public key has " + std::to_string(peerPublic.size()) + " bytes, expected 32");
  }
  PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
  if (!peer) return fail(openSslErrorText("X25519 public key"));
  return derive(ours, peer.get());
}

// `pointSize` is the 0x04 marker plus both coordinates: 1 + 32 + 32 = 65 for P-256, 1 + 48 + 48 =
// 97 for P-384. The size is compared first, so an empty share is refused before its first byte is
// read.
Result<SecretBytes> deriveEc(EVP_PKEY* ours, std::span<const uint8_t> peerPublic, size_t pointSize) {
  // TLS 1.3 allows only the uncompressed form.
  if (peerPublic.size() != pointSize || peerPublic[0] != 0x04) {
    return fail("EC key share is not an uncompressed point of " + std::to_string(pointSize) + " bytes");
  }
  // A fresh key has no curve yet; copying the parameters from our key makes OpenSSL decode the
  // peer's point on our curve.
  PkeyPtr peer(EVP_PKEY_new());
  if (!peer || EVP_PKEY_copy_parameters(peer.get(), ours) != 1 ||
      EVP_PKEY_set1_encoded_public_key(peer.get(), peerPublic.data(), peerPublic.size()) != 1) {
    return fail(openSslErrorText("EC key share"));
  }
  return derive(ours, peer.get());
}

}  // namespace

// Must list the same groups as the switches in generateClassical and KeyShare::complete, or a
// group accepted here would fail there.
bool isSupportedKeyShareGroup(uint16_t g) {
  return g == group::x25519 || g == group::x25519MlKem768 || g == group::secp256r1 || g == group::secp384r1;
}

// For the hybrid the public bytes are the ML-KEM encapsulation key followed by the X25519 key,
// 1184 + 32 = 1216 bytes; for the other groups they are the classical key alone. The server splits
// them by position, so the order matters.
Result<KeyShare> KeyShare::generate(uint16_t g) {
  auto classical = generateClassical(g);
  if (!classical) return fail(classical.error());
  KeyShare share(g, std::move(*classical));
  auto classicalPublic = encodedPublic(share._classical.get());
  if (!classicalPublic) return fail(classicalPublic.error());
  if (g == group::x25519MlKem768) {
    auto keys = mlkem768::generateKeyPair();
    if (!keys) return fail(keys.error());
    share._mlkem = std::make_unique<mlkem768::KeyPair>(std::move(*keys));
    share._public.assign(share._mlkem->encapsulationKey.begin(), share._mlkem->encapsulationKey.end());
  }
  share._public.insert(share._public.end(), classicalPublic->begin(), classicalPublic->end());
  return share;
}

Result<SecretBytes> KeyShare::complete(std::span<const uint8_t> serverShare, AlertDescription& alert) const {
  // Set up front because most failures below come from a bad server share; on success the value
  // has no meaning.
  alert = AlertDescription::illegalParameter;
  switch (_group) {
    case group::x25519:
      return deriveX25519(_classical.get(), serverShare);
    case group::secp256r1:
      return deriveEc(_classical.get(), serverShare, 65);
    case group::secp384r1:
      return deriveEc(_classical.get(), serverShare, 97);
    case group::x25519MlKem768:
      break;
    default:
      return fail("key share group " + std::to_string(_group) + " is not supported");
  }
  if (serverShare.size() != kHybridServerShareSize) {
    return fail("X25519MLKEM768 server share has " + std::to_string(serverShare.size()) +
                " bytes, expected 1120");
  }
  // The first 1088 bytes go to ML-KEM and the last 32 to X25519. The total was checked above, so
  // neither slice can run past the end.
  auto kem =
      mlkem768::decapsulate(_mlkem->decapsulationKey.bytes, serverShare.first(mlkem768::kCiphertextSize));
  if (!kem) {
    // The ciphertext already has the right length, so a failure here is reported as internal and
    // not blamed on the server's share.
    alert = AlertDescription::internalError;
    return fail(kem.error());
  }
  auto classical = deriveX25519(_classical.get(), serverShare.subspan(mlkem768::kCiphertextSize));
  if (!classical) return fail(classical.error());
  // Each half gives 32 bytes, so the hybrid secret is 64. Swapping the halves would give a
  // different secret from the server's, and the handshake keys would not match.
  SecretBytes secret(kem->bytes.begin(), kem->bytes.end());
  secret.insert(secret.end(), classical->begin(), classical->end());
  return secret;
}

// Leaves the key share unchanged, so complete can still be called with the same private key. The
// NIST groups are refused, as their classical key is not an X25519 one.
Result<SecretBytes> KeyShare::agreeX25519(std::span<const uint8_t, 32> peerPublic) const {
  if (_group != group::x25519 && _group != group::x25519MlKem768) {
    return fail("key share group " + std::to_string(_group) + " has no X25519 key");
  }
  return deriveX25519(_classical.get(), peerPublic);
}

}  // namespace velmo::proxycore::tls
