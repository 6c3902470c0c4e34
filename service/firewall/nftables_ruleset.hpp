#pragma once
// The filter list rendered as the nft script of the Linux kill switch: table inet velmo, owned by the
// netlink socket that creates it, with an output and an input chain holding the filters in weight order.

#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "service/firewall/rules.hpp"

namespace velmo::firewall {

inline constexpr std::string_view kNftTableName = "velmo";

// Interface names reach the script as text, so only what Linux device names are made of is accepted.
[[nodiscard]] Result<> checkInterfaceName(std::string_view name);

[[nodiscard]] Result<std::string> renderNftRuleset(std::span<const Filter> filters);

}  // namespace velmo::firewall
