#pragma once
#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace velmo::tun {

struct LinkSettings {
  uint32_t index = 0;
  uint32_t mtu = 0;
  std::string alias;  // empty: left as it is
};

// Sets MTU and alias of the link and brings it up, in one rtnetlink request in the calling thread's
// network namespace.
[[nodiscard]] Result<> configureLink(const LinkSettings& settings);

}  // namespace velmo::tun
