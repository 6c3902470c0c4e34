#include "wg/udp_transport_linux.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace velmo::wg {
namespace {

constexpr size_t batchSize = 64;
constexpr size_t maxDatagram = 65536;
constexpr int socketBuffer = 7 << 20;

sockaddr_storage toSockaddr(const Endpoint& endpoint, socklen_t& length) {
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

Result<int> bindSocket(int family, uint16_t port) {
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const char* name = family == AF_INET ? "UDP (IPv4)" : "UDP (IPv6)";
  if (fd < 0) return fail(Error::fromErrno(std::string("socket ") + name, errno));
  int one = 1;
  if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  // Larger buffers absorb bursts at gigabit rates; the FORCE variants need CAP_NET_ADMIN, so fall back.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &socketBuffer, sizeof socketBuffer) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &socketBuffer, sizeof socketBuffer);
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &socketBuffer, sizeof socketBuffer) != 0)
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &socketBuffer, sizeof socketBuffer);
  sockaddr_storage storage{};
  socklen_t length = 0;
  Endpoint any{family == AF_INET ? IpAddress::v4({0, 0, 0, 0}) : IpAddress::v6({}), port};
  storage = toSockaddr(any, length);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    int err = errno;
    ::close(fd);
    return fail(Error::fromErrno(std::string("bind ") + name + " port " + std::to_string(port), err));
  }
  return fd;
}

uint16_t boundPort(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  return fromSockaddr(storage).port;
}

}  // namespace

struct LinuxUdpTransport::Socket {
  Socket(boost::asio::io_context& io, int handle) : descriptor(io, handle), fd(handle) {}
  boost::asio::posix::stream_descriptor descriptor;
  int fd;
  bool open = true;
  // Receive buffers live with the socket so a batch costs no allocation. Left uninitialised: a page
  // counts towards resident memory only once a datagram lands in it.
  std::unique_ptr<uint8_t[]> buffers = std::make_unique_for_overwrite<uint8_t[]>(batchSize * maxDatagram);
  std::array<sockaddr_storage, batchSize> sources{};
  std::array<iovec, batchSize> iov{};
  std::array<mmsghdr, batchSize> headers{};
};

LinuxUdpTransport::LinuxUdpTransport(boost::asio::io_context& io, uint32_t defaultMark)
    : _io(io), _defaultMark(defaultMark) {}

LinuxUdpTransport::~LinuxUdpTransport() { close(); }

Result<> LinuxUdpTransport::applyMark(int fd, uint32_t mark) const {
  uint32_t effective = mark != 0 ? mark : _defaultMark;
  if (effective == 0) return {};
  if (setsockopt(fd, SOL_SOCKET, SO_MARK, &effective, sizeof effective) != 0)
    return fail(Error::fromErrno("setsockopt SO_MARK " + std::to_string(effective), errno));
  return {};
}

Result<uint16_t> LinuxUdpTransport::open(uint16_t port) {
  std::lock_guard lock(_mu);
  // With port 0 the IPv6 bind can collide with another program's port: retry with a fresh pick, as
  // wireguard-go does.
  for (int attempt = 0;; ++attempt) {
    auto v4 = bindSocket(AF_INET, port);
    if (!v4) return fail(v4.error());
    uint16_t chosen = boundPort(*v4);
    auto v6 = bindSocket(AF_INET6, chosen);
    // An IPv6-less host still works over IPv4.
    bool noIpv6 = !v6 && v6.error().text().find("socket ") == 0;
    if (!v6 && !noIpv6) {
      ::close(*v4);
      if (port == 0 && attempt < 100) continue;
      return fail(v6.error());
    }
    for (int fd : {*v4, v6 ? *v6 : -1}) {
      if (fd < 0) continue;
      if (auto mark = applyMark(fd, _mark); !mark) {
        ::close(*v4);
        if (v6) ::close(*v6);
        return fail(mark.error());
      }
    }
    _v4 = std::make_shared<Socket>(_io, *v4);
    if (v6) _v6 = std::make_shared<Socket>(_io, *v6);
    armRead(_v4);
    if (_v6) armRead(_v6);
    return chosen;
  }
}

Result<> LinuxUdpTransport::setMark(uint32_t mark) {
  std::lock_guard lock(_mu);
  _mark = mark;
  for (const auto& socket : {_v4, _v6}) {
    if (!socket) continue;
    if (auto applied = applyMark(socket->fd, mark); !applied) return applied;
  }
  return {};
}

void LinuxUdpTransport::close() {
  std::lock_guard lock(_mu);
  for (auto* socket : {&_v4, &_v6}) {
    if (!*socket) continue;
    (*socket)->open = false;
    boost::system::error_code ignored;
    (*socket)->descriptor.close(ignored);
    socket->reset();
  }
}

void LinuxUdpTransport::armRead(const std::shared_ptr<Socket>& socket) {
  socket->descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                [this, socket](const boost::system::error_code& error) {
                                  if (!error) readBatch(socket);
                                });
}

void LinuxUdpTransport::readBatch(const std::shared_ptr<Socket>& socket) {
  std::array<Datagram, batchSize> batch;
  for (;;) {
    int count = 0;
    {
      std::shared_lock lock(_mu);
      if (!socket->open) return;
      for (size_t i = 0; i < batchSize; ++i) {
        socket->iov[i] = {socket->buffers.get() + i * maxDatagram, maxDatagram};
        socket->headers[i] = {};
        socket->headers[i].msg_hdr.msg_name = &socket->sources[i];
        socket->headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        socket->headers[i].msg_hdr.msg_iov = &socket->iov[i];
        socket->headers[i].msg_hdr.msg_iovlen = 1;
      }
      count = recvmmsg(socket->fd, socket->headers.data(), batchSize, MSG_DONTWAIT, nullptr);
    }
    if (count <= 0) break;
    for (int i = 0; i < count; ++i) {
      batch[i] = {fromSockaddr(socket->sources[i]),
                  ByteView(socket->buffers.get() + size_t(i) * maxDatagram, socket->headers[i].msg_len)};
    }
    if (_handler) _handler(std::span(batch.data(), static_cast<size_t>(count)));
    if (count < static_cast<int>(batchSize)) break;
  }
  std::shared_lock lock(_mu);
  if (socket->open) armRead(socket);
}

void LinuxUdpTransport::send(std::span<const Datagram> datagrams) {
  std::shared_lock lock(_mu);
  std::array<sockaddr_storage, batchSize> addresses;
  std::array<iovec, batchSize> iov;
  std::array<mmsghdr, batchSize> headers;
  for (bool v6 : {false, true}) {
    const auto& socket = v6 ? _v6 : _v4;
    size_t count = 0;
    auto flush = [&] {
      size_t sent = 0;
      while (socket && sent < count) {
        int n = sendmmsg(socket->fd, headers.data() + sent, static_cast<unsigned>(count - sent), 0);
        if (n < 0) {
          if (errno == EINTR) continue;
          break;  // a lost datagram is the network's business; the protocol recovers
        }
        sent += static_cast<size_t>(n);
      }
      count = 0;
    };
    for (const Datagram& d : datagrams) {
      if (d.endpoint.address.unmap().isV6() != v6) continue;
      socklen_t length = 0;
      addresses[count] = toSockaddr(d.endpoint, length);
      iov[count] = {const_cast<uint8_t*>(d.bytes.data()), d.bytes.size()};
      headers[count] = {};
      headers[count].msg_hdr.msg_name = &addresses[count];
      headers[count].msg_hdr.msg_namelen = length;
      headers[count].msg_hdr.msg_iov = &iov[count];
      headers[count].msg_hdr.msg_iovlen = 1;
      if (++count == batchSize) flush();
    }
    flush();
  }
}

}  // namespace velmo::wg
