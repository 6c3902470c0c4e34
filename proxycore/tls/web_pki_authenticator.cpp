/*
 * Decides whether a server's certificate chain is trusted for one server name. The trust anchors
 * are loaded once, at creation, and every later verification reads that same store. A verification
 * decodes the chain, lets OpenSSL build a path to an anchor with purpose and name checks switched
 * on, and hands back the leaf's public key. Which signature schemes are acceptable is answered
 * separately, without looking at the chain.
 */
#include "proxycore/tls/web_pki_authenticator.hpp"

#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "proxycore/tls/client_hello.hpp"
#include "proxycore/tls/system_trust.hpp"

namespace velmo::proxycore::tls {
namespace {

// Frees the certificates together with the stack, so whatever is pushed must be owned by the stack
// alone.
struct StackDeleter {
  void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_pop_free(stack, X509_free); }
};

Result<X509Ptr> decodeCertificate(const std::vector<uint8_t>& der) {
  const unsigned char* cursor = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // d2i_X509 moves the cursor past what it parsed, so bytes left over after a valid certificate
  // also make the entry fail.
  if (!certificate || cursor != der.data() + der.size()) {
    return fail(openSslErrorText("server certificate is not valid DER X.509"));
  }
  return certificate;
}

}  // namespace

Result<std::shared_ptr<WebPkiAuthenticator>> WebPkiAuthenticator::create(std::string serverName,
                                                                         const std::string& caFile) {
  X509StorePtr store(X509_STORE_new());
  if (!store) return fail(openSslErrorText("X509_STORE_new"));
  if (caFile.empty()) {
    if (auto loaded = loadSystemTrustAnchors(store.get()); !loaded) return fail(loaded.error());
  } else if (X509_STORE_load_file(store.get(), caFile.c_str()) != 1) {
    return fail(openSslErrorText("load trust anchors from " + caFile));
  }
  // The constructor is private, which std::make_shared could not reach.
  return std::shared_ptr<WebPkiAuthenticator>(
      new WebPkiAuthenticator(std::move(serverName), std::move(store)));
}

Result<PkeyPtr> WebPkiAuthenticator::verifyCertificate(std::span<const std::vector<uint8_t>> chain) {
  if (chain.empty()) return fail("server sent no certificate");
  auto leaf = decodeCertificate(chain.front());
  if (!leaf) return fail(leaf.error());
  std::unique_ptr<STACK_OF(X509), StackDeleter> intermediates(sk_X509_new_null());
  for (const auto& der : chain.subspan(1)) {
    auto certificate = decodeCertificate(der);
    if (!certificate) return fail(certificate.error());
    // The push stores the bare pointer without taking a reference. Ownership is released only once
    // it succeeds, so a failed push still frees the certificate, and a successful one does not
    // free it twice.
    if (sk_X509_push(intermediates.get(), certificate->get()) == 0) return fail("out of memory");
    (void)certificate->release();
  }

  X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  // The server's intermediates are only candidates for building the path; trust comes from _store.
  // ctx borrows the leaf and the stack, so it is declared after them and destroyed first.
  if (!ctx || X509_STORE_CTX_init(ctx.get(), _store.get(), leaf->get(), intermediates.get()) != 1) {
    return fail(openSslErrorText("X509_STORE_CTX_init"));
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  // An IP literal is compared with the certificate's IP address entries, a host name with its DNS
  // names. This must be set before X509_verify_cert, which does the matching.
  const int nameSet = isIpLiteral(_serverName) ? X509_VERIFY_PARAM_set1_ip_asc(param, _serverName.c_str())
                                               : X509_VERIFY_PARAM_set1_host(param, _serverName.c_str(), 0);
  if (nameSet != 1) return fail(openSslErrorText("server name \"" + _serverName + "\" for verification"));
  if (X509_verify_cert(ctx.get()) != 1) {
    const int code = X509_STORE_CTX_get_error(ctx.get());
    return fail("server certificate for \"" + _serverName +
                "\" rejected: " + X509_verify_cert_error_string(code));
  }
  // X509_get_pubkey returns a reference of its own, so the key outlives the leaf freed on return.
  PkeyPtr key(X509_get_pubkey(leaf->get()));
  if (!key) return fail(openSslErrorText("server certificate key"));
  return key;
}

bool WebPkiAuthenticator::acceptsSignatureScheme(uint16_t scheme) const {
  // The offered schemes minus PKCS #1 v1.5, which TLS 1.3 allows only inside certificates.
  const auto offered = fingerprintSignatureSchemes(Fingerprint::chrome);
  return std::find(offered.begin(), offered.end(), scheme) != offered.end() &&
         scheme != signature::rsaPkcs1Sha256 && scheme != signature::rsaPkcs1Sha384 &&
         scheme != signature::rsaPkcs1Sha512;
}

}  // namespace velmo::proxycore::tls
