#pragma once
// Where the tunnel service writes its control token at each start.

#include <filesystem>

namespace velmo::client {

// Windows: %ProgramData%\velmo VPN\control-token (C:\ProgramData without the variable). Linux:
// $ProgramData/velmo VPN/control-token when set (tests), else /var/lib/velmo-vpn/control-token.
[[nodiscard]] std::filesystem::path _defaultTokenPath();

}  // namespace velmo::client
