// QtKeychain names each Windows credential by its key alone: the service is no part of the target name.
// This store's entries are therefore the generic credentials under the prefix all its keys share.

#include "client/lib/core/storage/credential_listing.hpp"
#include "client/lib/core/storage/keychain_backend.hpp"

namespace velmo::client {

QCoro::Task<std::optional<QStringList>> listKeychainKeys(QString) {
  const std::optional<std::vector<std::wstring>> targets =
      genericCredentialsUnder(QString::fromUtf8(secureStoreKeyPrefix).toStdWString());
  if (!targets) co_return std::nullopt;
  QStringList keys;
  for (const std::wstring& target : *targets) keys << QString::fromStdWString(target);
  co_return keys;
}

}  // namespace velmo::client
