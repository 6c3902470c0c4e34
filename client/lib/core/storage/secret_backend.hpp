#pragma once
// The platform's secure key-value store of strings, one entry per key. The product uses the
// QtKeychain back end (Windows Credential Manager, the Linux secret service).

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace velmo::client {

// Every key of the client's secure store begins with it.
inline constexpr const char* secureStoreKeyPrefix = "solvane.";

// A failure of the platform store: locked, unavailable, access refused.
class SecureStoreException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // The value, or none when the key is absent.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<void> write(QString key, QString value) = 0;
  // Removing an absent key is not a failure.
  virtual QCoro::Task<void> remove(QString key) = 0;
  // Every key the platform holds for this store, or none where it can't say.
  virtual QCoro::Task<std::optional<QStringList>> keys() = 0;
};

}  // namespace velmo::client
