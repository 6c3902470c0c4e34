/*
 * Registers OpenSSL's default certificate file and directory with the caller's store; success does
 * not prove that either exists.
 */
#include <openssl/x509_vfy.h>

#include "proxycore/tls/system_trust.hpp"

namespace velmo::proxycore::tls {

Result<> loadSystemTrustAnchors(X509_STORE* store) {
  if (X509_STORE_set_default_paths(store) != 1)
    return fail(openSslErrorText("load the system trust anchors"));
  return {};
}

}  // namespace velmo::proxycore::tls
