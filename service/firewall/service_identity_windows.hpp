#pragma once
// The service's own identity as WFP matches it: a self-relative security descriptor that grants
// FWP_ACTRL_MATCH_FILTER to the service SID of the running process.

#include <cstdint>
#include <vector>

#include "common/result.hpp"

namespace velmo::firewall::wfp {

// Fails with ERROR_NO_SUCH_GROUP when the process runs without a service SID (for example in debug mode
// from an administrator console).
[[nodiscard]] Result<std::vector<uint8_t>> currentProcessSecurityDescriptor();

}  // namespace velmo::firewall::wfp
