/*
 * Proves our side to a REALITY server and checks the server's side, for one TLS connection.
 * sealClientHello must run first: it derives a key from our key share and the server's public key
 * and puts a sealed message into the session id. verifyCertificate uses the same key to test
 * whether the certificate is bound to this session and otherwise tries ordinary web PKI.
 * acceptsSignatureScheme then follows the check that succeeded.
 */
#include "proxycore/reality/reality_authenticator.hpp"

#include <openssl/crypto.h>
#include <openssl/x509.h>

namespace velmo::proxycore::reality {

Result<> RealityAuthenticator::sealClientHello(const tls::ClientHelloToSeal& hello) {
  if (_authKey) return fail("a RealityAuthenticator serves one connection; make a new one for each");
  // The server authenticates with the stand-alone X25519 share when there is one, so must we.
  const tls::KeyShare* share = hello.x25519Share != nullptr ? hello.x25519Share : hello.hybridShare;
  if (share == nullptr) return fail("REALITY needs an X25519 key share in the ClientHello");
  auto shared = share->agreeX25519(_settings.serverPublicKey);
  if (!shared) return fail(shared.error().wrap("REALITY key agreement with the server's public key"));
  AuthKey key = deriveAuthKey(*shared, hello.random);

  SessionIdPlaintext plaintext;
  plaintext.version = kClientVersion;
  plaintext.unixTime = _settings.unixTime();
  plaintext.shortId = _settings.shortId;
  // REALITY seals over the ClientHello with its session id zeroed. The field is therefore cleared
  // before sealing and filled only afterwards; otherwise the server would compute over different
  // bytes.
  std::fill(hello.sessionId.begin(), hello.sessionId.end(), 0);
  auto sealed = sealSessionId(key, hello.random, plaintext, hello.message);
  if (!sealed) return fail(sealed.error());
  std::copy(sealed->begin(), sealed->end(), hello.sessionId.begin());
  // Stored only once sealing has succeeded, because a present key tells verifyCertificate that the
  // hello was sealed.
  _authKey = key;
  return {};
}

namespace {

constexpr const char* notReality =
    "server is not the REALITY server for this public key (its certificate is not bound to our session); "
    "refusing to send traffic";

}  // namespace

Result<PkeyPtr> RealityAuthenticator::verifyCertificate(std::span<const std::vector<uint8_t>> chain) {
  if (!_authKey) return fail("REALITY certificate check before the session id was sealed");
  if (chain.empty()) return fail("REALITY server sent no certificate");
  auto bound = verifyBinding(chain);
  // Web PKI is tried only for an unbound certificate and a known server name. If it fails as well,
  // the caller gets the binding error, which says why the server is not the REALITY node.
  if (bound || _settings.serverName.empty()) return bound;
  auto webPki = tls::WebPkiAuthenticator::create(_settings.serverName, _settings.webPkiCaFile);
  if (!webPki) return fail(bound.error());
  auto key = (*webPki)->verifyCertificate(chain);
  if (!key) return fail(bound.error());
  // The key is returned although the REALITY check failed. _camouflage records that this is the
  // real site, and keeping _webPki changes which signature schemes are accepted.
  _webPki = std::move(*webPki);
  _camouflage = Error(std::string(notReality) + ": it is the real site \"" + _settings.serverName +
                      "\", whose chain verifies");
  return key;
}

Result<PkeyPtr> RealityAuthenticator::verifyBinding(std::span<const std::vector<uint8_t>> chain) const {
  const std::vector<uint8_t>& der = chain.front();
  // d2i_X509 advances the pointer it is given, so it gets one of its own.
  const unsigned char* cursor = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (!certificate) return fail(std::string(notReality) + ": certificate does not parse");
  PkeyPtr key(X509_get_pubkey(certificate.get()));
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    return fail(std::string(notReality) + ": certificate key is not Ed25519");
  }
  std::array<uint8_t, 32> publicKey{};
  size_t length = publicKey.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &length) != 1 || length != publicKey.size()) {
    return fail(std::string(notReality) + ": certificate key is not Ed25519");
  }
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, certificate.get());
  const auto expected = certificateHmac(*_authKey, publicKey);
  // The signature field holds an HMAC of the certificate's public key under the session's key, so
  // only a holder of that key can produce it. The length is tested first because the comparison
  // reads expected.size() bytes; CRYPTO_memcmp takes the same time wherever they differ.
  if (signature == nullptr || ASN1_STRING_length(signature) != static_cast<int>(expected.size()) ||
      CRYPTO_memcmp(ASN1_STRING_get0_data(signature), expected.data(), expected.size()) != 0) {
    return fail(std::string(notReality) + ": certificate HMAC does not match");
  }
  return key;
}

bool RealityAuthenticator::acceptsSignatureScheme(uint16_t scheme) const {
  if (_webPki) return _webPki->acceptsSignatureScheme(scheme);
  // verifyBinding accepts only Ed25519 keys, so no other scheme could fit a bound certificate.
  return scheme == tls::signature::ed25519;
}

}  // namespace velmo::proxycore::reality
