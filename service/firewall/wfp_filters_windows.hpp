#pragma once
// The portable filter list rendered as WFP filters and added to an open engine session.

#include <span>
#include <vector>

#include "common/result.hpp"
#include "service/firewall/rules.hpp"
#include "service/firewall/wfp_api_windows.hpp"

namespace velmo::firewall::wfp {

// The provider and sublayer every filter belongs to, fresh for every switch-on.
struct BaseObjects {
  GUID provider;
  GUID filters;
};

// What the service's own filters match: the application id of the running executable and the security
// descriptor of the service SID.
struct ServiceIdentity {
  FWP_BYTE_BLOB* applicationId;
  FWP_BYTE_BLOB* securityDescriptor;
};

// The ids WFP gave the filters, in their order.
[[nodiscard]] Result<std::vector<UINT64>> addFilters(const WfpApi& api, HANDLE engine, BaseObjects& base,
                                                     std::span<const Filter> filters,
                                                     const ServiceIdentity& identity);

}  // namespace velmo::firewall::wfp
