/*
 * Carries UDP datagrams over one Winsock socket per address family, with a reader thread behind
 * each. Opening binds the sockets and starts the readers, which pass what they receive to the
 * handler, while sending picks a socket by destination family. The handler is read without a lock,
 * so it must be set before opening. Closing takes the sockets away under the exclusive lock, then
 * waits for the readers after releasing it.
 */
#include "wg/udp_transport_windows.hpp"

// winsock2.h must come before windows.h (pulled in by ws2tcpip.h) or the old winsock.h wins.
#include <winsock2.h>
#include <ws2tcpip.h>
// SIO_UDP_CONNRESET: mstcpip.h in the Windows SDK, mswsock.h in MinGW-w64.
#include <mstcpip.h>
#include <mswsock.h>

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/win32_error.hpp"
#include "wg/udp_socket_address.hpp"

namespace velmo::wg {
namespace {

// 7 << 20 is 7340032 bytes, requested for each direction; the setsockopt results are ignored, so a
// refusal leaves the socket usable with its previous size.
constexpr int socketBuffer = 7 << 20;
// One byte above the largest length a UDP header can state (65535), so a datagram fits whole.
constexpr size_t maxDatagram = 65536;

Result<SOCKET> bindSocket(bool v6, uint16_t port) {
  const char* name = udpSocketName(v6);
  SOCKET s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return fail(win32Error(std::string("socket ") + name, WSAGetLastError()));
  DWORD one = 1;
  // Keeps IPv4 traffic off the IPv6 socket, so the IPv4 socket can hold the same port number.
  if (v6) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one), sizeof one);
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&socketBuffer), sizeof socketBuffer);
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&socketBuffer), sizeof socketBuffer);
  // Without this, an ICMP port-unreachable for one peer makes the next recvfrom fail with WSAECONNRESET.
  BOOL noReset = FALSE;
  DWORD returned = 0;
  WSAIoctl(s, SIO_UDP_CONNRESET, &noReset, sizeof noReset, nullptr, 0, &returned, nullptr, nullptr);
  const SocketAddress any = toSocketAddress(anyAddress(v6, port));
  if (::bind(s, any.data(), static_cast<int>(any.size())) == SOCKET_ERROR) {
    // Saved before closesocket, which may overwrite the thread's last error.
    int err = WSAGetLastError();
    closesocket(s);
    return fail(win32Error(std::string("bind ") + name + " port " + std::to_string(port), err));
  }
  return s;
}

// Asks the socket itself, because binding to port 0 lets the system choose the number.
uint16_t boundPort(SOCKET s) {
  SocketAddress address;
  auto length = static_cast<int>(address.capacity());
  getsockname(s, address.data(), &length);
  return address.port();
}

}  // namespace

struct WindowsUdpTransport::Socket {
  explicit Socket(SOCKET s) : handle(s) {}
  SOCKET handle;
  std::atomic<bool> open{true};
  std::thread reader;
};

WindowsUdpTransport::WindowsUdpTransport() {
  WSADATA data{};
  _winsockStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

WindowsUdpTransport::~WindowsUdpTransport() {
  close();
  // Balances only a successful WSAStartup, and comes after close() because the sockets need
  // Winsock until then.
  if (_winsockStarted) WSACleanup();
}

Result<uint16_t> WindowsUdpTransport::open(uint16_t port) {
  std::unique_lock lock(_mu);
  if (!_winsockStarted) return fail("WSAStartup failed");
  auto bound = bindDualStack<SOCKET>(port, bindSocket, boundPort, closesocket);
  if (!bound) return fail(bound.error());
  _v4 = std::make_unique<Socket>(bound->v4);
  if (bound->v6) _v6 = std::make_unique<Socket>(*bound->v6);
  // Both members are set before a reader starts, and a handler that calls send waits for the lock
  // until open returns.
  for (Socket* socket : {_v4.get(), _v6.get()}) {
    if (socket != nullptr) socket->reader = std::thread([this, socket] { readLoop(*socket); });
  }
  return bound->port;
}

Result<> WindowsUdpTransport::setMark(uint32_t) { return {}; }

void WindowsUdpTransport::close() {
  std::unique_ptr<Socket> v4, v6;
  {
    std::unique_lock lock(_mu);
    v4 = std::move(_v4);
    v6 = std::move(_v6);
    for (Socket* socket : {v4.get(), v6.get()}) {
      if (socket == nullptr) continue;
      // Cleared before the handle is closed, so a reader woken by the close sees false and returns
      // instead of retrying.
      socket->open = false;
      closesocket(socket->handle);  // wakes the reader's recvfrom with an error
    }
  }
  // Joined without the lock: a handler may be waiting in send for _mu, and joining while holding
  // it would deadlock.
  for (Socket* socket : {v4.get(), v6.get()}) {
    if (socket != nullptr && socket->reader.joinable()) socket->reader.join();
  }
}

void WindowsUdpTransport::readLoop(Socket& socket) {
  std::vector<uint8_t> buffer(maxDatagram);
  while (socket.open) {
    SocketAddress source;
    auto sourceLength = static_cast<int>(source.capacity());
    int received = recvfrom(socket.handle, reinterpret_cast<char*>(buffer.data()),
                            static_cast<int>(buffer.size()), 0, source.data(), &sourceLength);
    if (received == SOCKET_ERROR) {
      int err = WSAGetLastError();
      if (!socket.open || err == WSAENOTSOCK || err == WSAEINTR) return;
      continue;  // WSAEMSGSIZE and friends: that datagram is lost, the socket is fine
    }
    source.resize(static_cast<size_t>(sourceLength));
    // The view points into the buffer that the next recvfrom overwrites, so a handler must copy
    // any bytes it keeps.
    Datagram datagram{fromSocketAddress(source), ByteView(buffer.data(), static_cast<size_t>(received))};
    if (_handler) _handler(std::span(&datagram, 1));
  }
}

void WindowsUdpTransport::send(std::span<const Datagram> datagrams) {
  std::shared_lock lock(_mu);
  for (const Datagram& d : datagrams) {
    const auto& socket = d.endpoint.address.unmap().isV6() ? _v6 : _v4;
    if (!socket) continue;
    const SocketAddress to = toSocketAddress(d.endpoint);
    // A lost datagram is the network's business; the protocol recovers.
    (void)sendto(socket->handle, reinterpret_cast<const char*>(d.bytes.data()),
                 static_cast<int>(d.bytes.size()), 0, to.data(), static_cast<int>(to.size()));
  }
}

}  // namespace velmo::wg
