#pragma once
// A secret back end in memory for tests that are about something else than the platform store.

#include <QMap>

#include "client/lib/core/storage/secret_backend.hpp"

namespace velmo::client::testing {

class MemorySecretBackend final : public SecretBackend {
 public:
  explicit MemorySecretBackend(QMap<QString, QString>& entries) : _entries(entries) {}

  QCoro::Task<std::optional<QString>> read(QString key) override {
    const auto it = _entries.constFind(key);
    co_return it == _entries.constEnd() ? std::nullopt : std::optional<QString>(*it);
  }
  QCoro::Task<void> write(QString key, QString value) override {
    _entries.insert(key, value);
    co_return;
  }
  QCoro::Task<void> remove(QString key) override {
    _entries.remove(key);
    co_return;
  }
  QCoro::Task<std::optional<QStringList>> keys() override { co_return _entries.keys(); }

 private:
  QMap<QString, QString>& _entries;
};

}  // namespace velmo::client::testing
