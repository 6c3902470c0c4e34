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

namespace velmo::wg {
namespace {

constexpr int socketBuffer = 7 << 20;
constexpr size_t maxDatagram = 65536;

Error winsockError(const std::string& operation, int code) {
  return Error::system(operation, std::error_code(code, std::system_category()));
}

sockaddr_storage toSockaddr(const Endpoint& endpoint, int& length) {
  sockaddr_storage storage{};
  IpAddress address = endpoint.address.unmap();
  if (address.isV4()) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(endpoint.port);
    std::memcpy(&in->sin_addr, address.bytes().data(), 4);
    length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(endpoint.port);
    std::memcpy(&in6->sin6_addr, address.bytes().data(), 16);
    length = sizeof(sockaddr_in6);
  }
  return storage;
}

Endpoint fromSockaddr(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    std::array<uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &in->sin_addr, 4);
    return {IpAddress::v4(bytes), ntohs(in->sin_port)};
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
  std::array<uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), &in6->sin6_addr, 16);
  return {IpAddress::v6(bytes).unmap(), ntohs(in6->sin6_port)};
}

Result<SOCKET> bindSocket(int family, uint16_t port) {
  const char* name = family == AF_INET ? "UDP (IPv4)" : "UDP (IPv6)";
  SOCKET s = ::socket(family, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return fail(winsockError(std::string("socket ") + name, WSAGetLastError()));
  DWORD one = 1;
  if (family == AF_INET6)
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one), sizeof one);
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&socketBuffer), sizeof socketBuffer);
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&socketBuffer), sizeof socketBuffer);
  // Without this, an ICMP port-unreachable for one peer makes the next recvfrom fail with WSAECONNRESET.
  BOOL noReset = FALSE;
  DWORD returned = 0;
  WSAIoctl(s, SIO_UDP_CONNRESET, &noReset, sizeof noReset, nullptr, 0, &returned, nullptr, nullptr);
  int length = 0;
  Endpoint any{family == AF_INET ? IpAddress::v4({0, 0, 0, 0}) : IpAddress::v6({}), port};
  sockaddr_storage storage = toSockaddr(any, length);
  if (::bind(s, reinterpret_cast<sockaddr*>(&storage), length) == SOCKET_ERROR) {
    int err = WSAGetLastError();
    closesocket(s);
    return fail(winsockError(std::string("bind ") + name + " port " + std::to_string(port), err));
  }
  return s;
}

uint16_t boundPort(SOCKET s) {
  sockaddr_storage storage{};
  int length = sizeof storage;
  getsockname(s, reinterpret_cast<sockaddr*>(&storage), &length);
  return fromSockaddr(storage).port;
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
  if (_winsockStarted) WSACleanup();
}

Result<uint16_t> WindowsUdpTransport::open(uint16_t port) {
  std::unique_lock lock(_mu);
  if (!_winsockStarted) return fail("WSAStartup failed");
  for (int attempt = 0;; ++attempt) {
    auto v4 = bindSocket(AF_INET, port);
    if (!v4) return fail(v4.error());
    uint16_t chosen = boundPort(*v4);
    auto v6 = bindSocket(AF_INET6, chosen);
    bool noIpv6 = !v6 && v6.error().text().find("socket ") == 0;
    if (!v6 && !noIpv6) {
      closesocket(*v4);
      if (port == 0 && attempt < 100) continue;
      return fail(v6.error());
    }
    _v4 = std::make_unique<Socket>(*v4);
    if (v6) _v6 = std::make_unique<Socket>(*v6);
    for (Socket* socket : {_v4.get(), _v6.get()}) {
      if (socket != nullptr) socket->reader = std::thread([this, socket] { readLoop(*socket); });
    }
    return chosen;
  }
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
      socket->open = false;
      closesocket(socket->handle);  // wakes the reader's recvfrom with an error
    }
  }
  for (Socket* socket : {v4.get(), v6.get()}) {
    if (socket != nullptr && socket->reader.joinable()) socket->reader.join();
  }
}

void WindowsUdpTransport::readLoop(Socket& socket) {
  std::vector<uint8_t> buffer(maxDatagram);
  while (socket.open) {
    sockaddr_storage source{};
    int sourceLength = sizeof source;
    int received =
        recvfrom(socket.handle, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                 reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (received == SOCKET_ERROR) {
      int err = WSAGetLastError();
      if (!socket.open || err == WSAENOTSOCK || err == WSAEINTR) return;
      continue;  // WSAEMSGSIZE and friends: that datagram is lost, the socket is fine
    }
    Datagram datagram{fromSockaddr(source), ByteView(buffer.data(), static_cast<size_t>(received))};
    if (_handler) _handler(std::span(&datagram, 1));
  }
}

void WindowsUdpTransport::send(std::span<const Datagram> datagrams) {
  std::shared_lock lock(_mu);
  for (const Datagram& d : datagrams) {
    const auto& socket = d.endpoint.address.unmap().isV6() ? _v6 : _v4;
    if (!socket) continue;
    int length = 0;
    sockaddr_storage to = toSockaddr(d.endpoint, length);
    // A lost datagram is the network's business; the protocol recovers.
    (void)sendto(socket->handle, reinterpret_cast<const char*>(d.bytes.data()),
                 static_cast<int>(d.bytes.size()), 0, reinterpret_cast<const sockaddr*>(&to), length);
  }
}

}  // namespace velmo::wg
