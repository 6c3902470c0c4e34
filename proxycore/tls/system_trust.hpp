#pragma once
// The operating system's trust anchors for Web PKI checks: OpenSSL's default paths on Linux (Debian's
// ca-certificates), the "ROOT" certificate store on Windows, where OpenSSL's default paths hold nothing.

#include "common/result.hpp"
#include "proxycore/crypto/openssl_ptr.hpp"

namespace velmo::proxycore::tls {

[[nodiscard]] Result<> loadSystemTrustAnchors(X509_STORE* store);

}  // namespace velmo::proxycore::tls
