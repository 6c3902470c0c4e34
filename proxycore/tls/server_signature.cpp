/*
 * Checks the signature by which a TLS 1.3 server proves it holds its certificate's private key.
 * The scheme number is first turned into a digest, key type, curve and padding, and the key must
 * fit all that apply before any cryptography runs. The signed content is then rebuilt from the
 * transcript hash and verified in one call. No state is kept between calls.
 */
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <string>
#include <string_view>

#include "proxycore/tls/handshake_authenticator.hpp"

namespace velmo::proxycore::tls {
namespace {

struct SchemeRequirement {
  const EVP_MD* md;     // nullptr for Ed25519, which hashes internally
  const char* keyType;  // OpenSSL key type name
  const char* curve;    // for ECDSA: the only curve the scheme allows
  bool pss;
};

// The switch doubles as the allow-list: a scheme without a case, PKCS #1 v1.5 included, fails here
// before the key is looked at.
Result<SchemeRequirement> requirementFor(uint16_t scheme) {
  switch (scheme) {
    case signature::ecdsaSecp256r1Sha256:
      return SchemeRequirement{EVP_sha256(), "EC", "prime256v1", false};
    case signature::ecdsaSecp384r1Sha384:
      return SchemeRequirement{EVP_sha384(), "EC", "secp384r1", false};
    case signature::rsaPssRsaeSha256:
      return SchemeRequirement{EVP_sha256(), "RSA", nullptr, true};
    case signature::rsaPssRsaeSha384:
      return SchemeRequirement{EVP_sha384(), "RSA", nullptr, true};
    case signature::rsaPssRsaeSha512:
      return SchemeRequirement{EVP_sha512(), "RSA", nullptr, true};
    case signature::ed25519:
      return SchemeRequirement{nullptr, "ED25519", nullptr, false};
    default:
      return fail("signature scheme " + std::to_string(scheme) + " is not usable in TLS 1.3");
  }
}

}  // namespace

Result<> verifyServerSignature(EVP_PKEY* key, uint16_t scheme, std::span<const uint8_t> transcriptHash,
                               std::span<const uint8_t> signature) {
  auto requirement = requirementFor(scheme);
  if (!requirement) return fail(requirement.error());
  // OpenSSL names RSASSA-PSS-only keys "RSA-PSS", so "RSA" matches just the ordinary RSA keys that
  // the rsae schemes are meant for.
  if (!EVP_PKEY_is_a(key, requirement->keyType)) {
    return fail("CertificateVerify scheme " + std::to_string(scheme) +
                " does not match the certificate's key");
  }
  // TLS 1.3 ties each ECDSA scheme to one curve, which OpenSSL's verification does not enforce: a
  // P-384 key with the SHA-256 scheme must be turned away here.
  if (requirement->curve != nullptr) {
    char curve[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_group_name(key, curve, sizeof curve, &length) != 1 ||
        std::string_view(curve) != requirement->curve) {
      return fail("CertificateVerify scheme " + std::to_string(scheme) + " does not match the key's curve");
    }
  }

  static constexpr std::string_view context = "TLS 1.3, server CertificateVerify";
  // Padding, context, a zero byte and the hash: with a 32-byte transcript hash that is 64 + 33 + 1
  // + 32 = 130 bytes.
  std::vector<uint8_t> content(64, 0x20);
  content.insert(content.end(), context.begin(), context.end());
  content.push_back(0);
  content.insert(content.end(), transcriptHash.begin(), transcriptHash.end());

  MdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pkeyCtx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pkeyCtx, requirement->md, nullptr, key) != 1) {
    return fail(openSslErrorText("CertificateVerify set-up"));
  }
  // pkeyCtx belongs to ctx and must not be freed here. Without these settings OpenSSL would verify
  // an RSA key with PKCS #1 v1.5 padding.
  if (requirement->pss && (EVP_PKEY_CTX_set_rsa_padding(pkeyCtx, RSA_PKCS1_PSS_PADDING) != 1 ||
                           EVP_PKEY_CTX_set_rsa_pss_saltlen(pkeyCtx, RSA_PSS_SALTLEN_DIGEST) != 1 ||
                           EVP_PKEY_CTX_set_rsa_mgf1_md(pkeyCtx, requirement->md) != 1)) {
    return fail(openSslErrorText("CertificateVerify RSA-PSS set-up"));
  }
  // The one-shot call serves every scheme; Ed25519 cannot be fed in pieces.
  if (EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), content.data(), content.size()) != 1) {
    ERR_clear_error();
    return fail("CertificateVerify signature does not verify");
  }
  return {};
}

}  // namespace velmo::proxycore::tls
