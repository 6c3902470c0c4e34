// Windows Credential Manager can enumerate credentials (CredEnumerateW), but QtKeychain decides the
// target names its entries get and they are no part of its interface, so no listing here can know
// which credentials are this store's. The store's key index stands in for the listing on Windows.

#include "client/lib/core/storage/keychain_backend.hpp"

namespace velmo::client {

QCoro::Task<std::optional<QStringList>> listKeychainKeys(QString) { co_return std::nullopt; }

}  // namespace velmo::client
