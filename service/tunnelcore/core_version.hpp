#pragma once
// The proxy core's identity, shown in the service's start line and by `Version`.
#include <string_view>

namespace velmo::tunnelcore {

inline constexpr std::string_view kCoreProductName = "velmo-core";
inline constexpr std::string_view kCoreVersion = "0.1.0";

}  // namespace velmo::tunnelcore
