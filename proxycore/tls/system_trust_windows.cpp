// windows.h first, in a block of its own: wincrypt.h needs its types, and before OpenSSL's headers, which
// undo wincrypt.h's X509_NAME macros.
#include <windows.h>

#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <string>

#include "proxycore/tls/system_trust.hpp"

namespace velmo::proxycore::tls {

Result<> loadSystemTrustAnchors(X509_STORE* store) {
  HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
  if (system == nullptr) {
    return fail("open the Windows ROOT certificate store: error " + std::to_string(GetLastError()));
  }
  size_t added = 0;
  for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(system, nullptr); context != nullptr;
       context = CertEnumCertificatesInStore(system, context)) {
    const unsigned char* der = context->pbCertEncoded;
    X509Ptr certificate(d2i_X509(nullptr, &der, static_cast<long>(context->cbCertEncoded)));
    // A certificate OpenSSL cannot read, or one already added, is skipped; the rest still count.
    if (certificate && X509_STORE_add_cert(store, certificate.get()) == 1) ++added;
    ERR_clear_error();
  }
  CertCloseStore(system, 0);
  if (added == 0) return fail("the Windows ROOT certificate store holds no usable certificate");
  return {};
}

}  // namespace velmo::proxycore::tls
