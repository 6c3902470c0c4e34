#pragma once
// Windows Credential Manager: the target names of the user's generic credentials under a prefix.
// Kept free of Qt so the Windows check build compiles it.

#include <optional>
#include <string>
#include <vector>

namespace velmo::client {

// None when the credential store can't be read; an empty list when nothing matches.
[[nodiscard]] std::optional<std::vector<std::wstring>> genericCredentialsUnder(const std::wstring& prefix);

}  // namespace velmo::client
