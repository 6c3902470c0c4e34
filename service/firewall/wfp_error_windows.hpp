#pragma once
// A failed Windows call in the firewall is reported once, where it failed, with that place:
// "Firewall error at <file>:<line>: <system message>". Errors that are not bare system errors pass
// through every step unchanged.

#include <source_location>

#include "common/result.hpp"
#include "service/firewall/wfp_missing_windows.hpp"

namespace velmo::firewall::wfp {

[[nodiscard]] Error firewallError(DWORD code, std::source_location where = std::source_location::current());

}  // namespace velmo::firewall::wfp
