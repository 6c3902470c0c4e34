#pragma once
// The proxy core's name, shown in the service's start line beside its version (`Version`).
#include <string_view>

namespace velmo::tunnelcore {

inline constexpr std::string_view kCoreProductName = "velmo-core";

}  // namespace velmo::tunnelcore
