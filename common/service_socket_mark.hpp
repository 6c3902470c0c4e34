#pragma once
#include <cstdint>

namespace velmo {

// Every socket the tunnel engines open carries this SO_MARK ("VM"), so the Linux kill switch lets the
// service's own traffic (the tunnel to the node) through while everything else is blocked
// (rule "meta mark 0x564d accept"). Windows recognises the service by its application id instead.
inline constexpr uint32_t kServiceSocketMark = 0x564d;

}  // namespace velmo
