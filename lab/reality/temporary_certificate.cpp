/*
 * Makes the short-lived certificate for one handshake: a new Ed25519 key signs its own
 * certificate, and if an auth key is given, an HMAC over the raw public key then replaces that
 * signature in the encoded bytes.
 */
#include "lab/reality/temporary_certificate.hpp"

#include <openssl/x509.h>

#include <algorithm>

namespace velmo::lab::reality {

Result<TemporaryCertificate> makeTemporaryCertificate(const proxycore::reality::AuthKey* authKey) {
  TemporaryCertificate result;
  result.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!result.key) return fail(openSslErrorText("generate Ed25519 key"));
  std::array<uint8_t, 32> publicKey{};
  size_t length = publicKey.size();
  if (EVP_PKEY_get_raw_public_key(result.key.get(), publicKey.data(), &length) != 1) {
    return fail(openSslErrorText("Ed25519 public key"));
  }

  proxycore::X509Ptr certificate(X509_new());
  // Valid from an hour before now to an hour after, which tolerates some clock difference. Signing
  // comes last because it covers the fields set before it.
  if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
      ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 0) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600) == nullptr ||
      X509_set_pubkey(certificate.get(), result.key.get()) != 1 ||
      X509_sign(certificate.get(), result.key.get(), nullptr) <= 0) {
    return fail(openSslErrorText("build temporary certificate"));
  }
  unsigned char* der = nullptr;
  const int derLength = i2d_X509(certificate.get(), &der);
  if (derLength <= 64) return fail(openSslErrorText("encode temporary certificate"));
  result.der.assign(der, der + derLength);
  OPENSSL_free(der);
  if (authKey == nullptr) return result;
  // An Ed25519 signature is the last 64 bytes of the DER; put the HMAC there.
  const auto mac = proxycore::reality::certificateHmac(*authKey, publicKey);
  // The HMAC-SHA512 value is 64 bytes, as long as the signature, so the DER lengths stay correct.
  std::copy(mac.begin(), mac.end(), result.der.end() - 64);
  return result;
}

}  // namespace velmo::lab::reality
