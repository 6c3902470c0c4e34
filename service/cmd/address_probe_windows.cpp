#include <winsock2.h>
#include <ws2tcpip.h>

#include "service/cmd/address_probe.hpp"

namespace velmo::cmd {

bool controlAddressTaken(const std::string& address, uint16_t port) {
  WSADATA data{};
  if (port == 0 || WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  bool taken = false;
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (probe != INVALID_SOCKET && inet_pton(AF_INET, address.c_str(), &where.sin_addr) == 1) {
    // Exclusive, as a listener that must not share its port binds: any other owner makes it fail.
    BOOL on = TRUE;
    (void)setsockopt(probe, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    taken = bind(probe, reinterpret_cast<const sockaddr*>(&where), sizeof where) == SOCKET_ERROR &&
            WSAGetLastError() == WSAEADDRINUSE;
  }
  if (probe != INVALID_SOCKET) closesocket(probe);
  WSACleanup();
  return taken;
}

}  // namespace velmo::cmd
