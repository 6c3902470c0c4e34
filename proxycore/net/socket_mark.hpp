#pragma once
// Every socket the proxy core opens carries the service's mark, so the kill switch lets the tunnel's own
// traffic pass (rule "meta mark 0x564d accept"). Sockets are created in one place, the dialer, which
// calls this right after creating the socket.

#include <cstdint>

#include "common/result.hpp"

namespace velmo::proxycore {

inline constexpr uint32_t kServiceSocketMark = 0x564d;  // "VM"

// Native socket handle (an int on Linux, a SOCKET on Windows). On Windows the firewall recognises the
// service by its application id instead, so this does nothing there.
[[nodiscard]] Result<> markServiceSocket(uintptr_t nativeSocket);

}  // namespace velmo::proxycore
