#include "client/lib/core/api/backend_trust.hpp"

namespace velmo::client {

QSslConfiguration backendTls(const QList<QSslCertificate>& extraCa) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // Read once: loading the system store takes a noticeable while, and it is the same for every client.
  static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
  tls.setCaCertificates(system);
  if (!extraCa.isEmpty()) tls.addCaCertificates(extraCa);
  return tls;
}

}  // namespace velmo::client
