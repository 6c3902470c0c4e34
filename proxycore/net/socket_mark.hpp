#pragma once
// Every socket the proxy core opens carries the service's mark (common/service_socket_mark.hpp). Sockets
// are created in one place, the dialer, which calls this right after creating the socket.

#include <cstdint>

#include "common/result.hpp"
#include "common/service_socket_mark.hpp"

namespace velmo::proxycore {

// Native socket handle (an int on Linux, a SOCKET on Windows). On Windows the firewall recognises the
// service by its application id instead, so this does nothing there.
[[nodiscard]] Result<> markServiceSocket(uintptr_t nativeSocket);

}  // namespace velmo::proxycore
