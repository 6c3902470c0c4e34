#include "client/lib/core/api/backend_trust.hpp"

#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <memory>

namespace velmo::client {

QList<QSslCertificate> systemCaCertificatesOnce() {
  // Thread-safe initialisation: clients started at once share one read.
  static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
  return system;
}

QFuture<QList<QSslCertificate>> startLoadingSystemCa(SystemCaLoader loader) {
  // Shared: QThreadPool takes a copyable callable, and a promise can only be moved.
  auto promise = std::make_shared<QPromise<QList<QSslCertificate>>>();
  QFuture<QList<QSslCertificate>> loaded = promise->future();
  promise->start();
  QThreadPool::globalInstance()->start([promise, loader = std::move(loader)] {
    try {
      promise->addResult(loader());
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  });
  return loaded;
}

QSslConfiguration backendTls(const QList<QSslCertificate>& systemCa, const QList<QSslCertificate>& extraCa) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // Also turns off Qt's loading of roots on demand, so the set is exactly this one.
  tls.setCaCertificates(systemCa);
  if (!extraCa.isEmpty()) tls.addCaCertificates(extraCa);
  return tls;
}

}  // namespace velmo::client
