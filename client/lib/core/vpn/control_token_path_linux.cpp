/*
 * Builds the control token path from the environment, read afresh on each call, or from a fixed
 * fallback.
 */
#include <cstdlib>

#include "client/lib/core/vpn/control_token_path.hpp"

namespace velmo::client {

std::filesystem::path _defaultTokenPath() {
  if (const char* programData = std::getenv("ProgramData"))
    return std::filesystem::path(programData) / "velmo VPN" / "control-token";
  return "/var/lib/velmo-vpn/control-token";
}

}  // namespace velmo::client
