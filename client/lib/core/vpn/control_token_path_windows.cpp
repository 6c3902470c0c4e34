#include <cstdlib>

#include "client/lib/core/vpn/control_token_path.hpp"

namespace velmo::client {

std::filesystem::path _defaultTokenPath() {
  // _wgetenv keeps a ProgramData path outside the ANSI code page intact.
  const wchar_t* programData = _wgetenv(L"ProgramData");
  return std::filesystem::path(programData ? programData : L"C:\\ProgramData") / L"velmo VPN" /
         L"control-token";
}

}  // namespace velmo::client
