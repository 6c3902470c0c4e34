#include "client/lib/core/api/backend_trust.hpp"

namespace velmo::client {

QSslConfiguration backendTls(const QList<QSslCertificate>& extraCa) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslConfiguration::systemCaCertificates());
  if (!extraCa.isEmpty()) tls.addCaCertificates(extraCa);
  return tls;
}

}  // namespace velmo::client
