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
  QCoro::Task<std::optional<QStringList>> keys() override;

 private:
  QString _service;
};

// The keys of every entry the platform keychain holds under `service`, or none where it can't list
// them (secret_listing_<os>.cpp).
QCoro::Task<std::optional<QStringList>> listKeychainKeys(QString service);

}  // namespace velmo::client
