#include "client/lib/core/storage/credential_listing.hpp"

// windows.h first: wincred.h needs its types.
#include <windows.h>

#include <wincred.h>

namespace velmo::client {

std::optional<std::vector<std::wstring>> genericCredentialsUnder(const std::wstring& prefix) {
  // The filter is a name prefix followed by an asterisk.
  const std::wstring filter = prefix + L"*";
  DWORD count = 0;
  PCREDENTIALW* credentials = nullptr;
  if (!CredEnumerateW(filter.c_str(), 0, &count, &credentials)) {
    if (GetLastError() == ERROR_NOT_FOUND) return std::vector<std::wstring>{};
    return std::nullopt;
  }
  std::vector<std::wstring> names;
  for (DWORD i = 0; i < count; ++i) {
    if (credentials[i]->Type == CRED_TYPE_GENERIC && credentials[i]->TargetName) {
      names.emplace_back(credentials[i]->TargetName);
    }
  }
  CredFree(credentials);
  return names;
}

}  // namespace velmo::client
