#pragma once
// Route-change notifications from the rtnetlink groups RTNLGRP_IPV4_ROUTE and RTNLGRP_IPV6_ROUTE, read on
// a thread of their own.

#include <memory>

#include "service/netsetup/network_os.hpp"

namespace velmo::netsetup {

[[nodiscard]] Result<std::unique_ptr<RouteWatch>> startRouteWatch(RouteChangeHandler handler);

}  // namespace velmo::netsetup
