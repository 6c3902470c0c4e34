#pragma once

#include "client/lib/core/storage/secret_backend.hpp"

namespace velmo::client {

// Entries of the platform keychain under one service name, with the platform's default options.
class KeychainBackend final : public SecretBackend {
 public:
  explicit KeychainBackend(QString service = QStringLiteral("velmo VPN"));

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;

 private:
  QString _service;
};

}  // namespace velmo::client
