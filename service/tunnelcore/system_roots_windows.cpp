// Windows keeps its trust anchors in the certificate store, where OpenSSL's default paths do not look.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include "service/tunnelcore/system_roots.hpp"

namespace velmo::tunnelcore {

std::vector<std::vector<uint8_t>> systemRootCertificates() {
  std::vector<std::vector<uint8_t>> roots;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return roots;
  for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr); certificate != nullptr;
       certificate = CertEnumCertificatesInStore(store, certificate)) {
    if (certificate->dwCertEncodingType & X509_ASN_ENCODING) {
      roots.emplace_back(certificate->pbCertEncoded, certificate->pbCertEncoded + certificate->cbCertEncoded);
    }
  }
  CertCloseStore(store, 0);
  return roots;
}

}  // namespace velmo::tunnelcore
