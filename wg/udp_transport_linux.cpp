#include "wg/udp_transport_linux.hpp"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>

#include "wg/read_turns.hpp"
#include "wg/udp_socket_address.hpp"

namespace velmo::wg {
namespace {

constexpr size_t batchSize = 64;
constexpr size_t maxDatagram = 65536;
constexpr int socketBuffer = 7 << 20;
constexpr size_t maxGsoSegments = 64;  // UDP_MAX_SEGMENTS of older kernels
constexpr size_t maxGsoBytes = 65000;  // under the 64 KiB an IP packet can carry

Result<int> bindSocket(bool v6, uint16_t port) {
  const int family = v6 ? AF_INET6 : AF_INET;
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const char* name = udpSocketName(v6);
  if (fd < 0) return fail(Error::fromErrno(std::string("socket ") + name, errno));
  int one = 1;
  if (v6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  // Larger buffers absorb bursts at gigabit rates; the FORCE variants need CAP_NET_ADMIN, so fall back.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &socketBuffer, sizeof socketBuffer) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &socketBuffer, sizeof socketBuffer);
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &socketBuffer, sizeof socketBuffer) != 0)
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &socketBuffer, sizeof socketBuffer);
  // Let the kernel hand over runs of datagrams from one sender as one buffer (split again in readBatch).
  // Kernels without UDP GRO refuse the option and deliver datagram by datagram.
  setsockopt(fd, SOL_UDP, UDP_GRO, &one, sizeof one);
  const SocketAddress any = toSocketAddress(anyAddress(v6, port));
  if (::bind(fd, any.data(), static_cast<socklen_t>(any.size())) != 0) {
    int err = errno;
    ::close(fd);
    return fail(Error::fromErrno(std::string("bind ") + name + " port " + std::to_string(port), err));
  }
  return fd;
}

uint16_t boundPort(int fd) {
  SocketAddress address;
  auto length = static_cast<socklen_t>(address.capacity());
  getsockname(fd, address.data(), &length);
  return address.port();
}

}  // namespace

// One receive batch and the buffers it lives in, kept until the device has taken it.
struct LinuxUdpTransport::Lane {
  // Left uninitialised: a page counts towards resident memory only once a datagram lands in it.
  std::unique_ptr<uint8_t[]> buffers = std::make_unique_for_overwrite<uint8_t[]>(batchSize * maxDatagram);
  std::array<SocketAddress, batchSize> sources{};
  std::array<iovec, batchSize> iov{};
  std::array<mmsghdr, batchSize> headers{};
  struct Control {
    alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(int))];
  };
  std::array<Control, batchSize> controls{};
  std::vector<Datagram> batch;
};

struct LinuxUdpTransport::Socket {
  Socket(boost::asio::io_context& io, int handle) : descriptor(io, handle), fd(handle) {}
  boost::asio::posix::stream_descriptor descriptor;
  int fd;
  bool open = true;
  // Receive buffers live with the socket so a batch costs no allocation.
  std::array<Lane, receiveLanes> lanes;
  ReadTurns turns{receiveLanes};
};

LinuxUdpTransport::LinuxUdpTransport(boost::asio::io_context& io, uint32_t defaultMark,
                                     SendMessages sendMessages)
    : _io(io), _defaultMark(defaultMark), _sendMessages(std::move(sendMessages)) {
  if (!_sendMessages) _sendMessages = [](int fd, mmsghdr* messages, unsigned count) {
    return ::sendmmsg(fd, messages, count, 0);
  };
}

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
  auto bound = bindDualStack<int>(port, bindSocket, boundPort, ::close);
  if (!bound) return fail(bound.error());
  for (int fd : {bound->v4, bound->v6.value_or(-1)}) {
    if (fd < 0) continue;
    if (auto mark = applyMark(fd, _mark); !mark) {
      ::close(bound->v4);
      if (bound->v6) ::close(*bound->v6);
      return fail(mark.error());
    }
  }
  _v4 = std::make_shared<Socket>(_io, bound->v4);
  if (bound->v6) _v6 = std::make_shared<Socket>(_io, *bound->v6);
  armRead(_v4, 0);
  if (_v6) armRead(_v6, 0);
  return bound->port;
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

void LinuxUdpTransport::armRead(const std::shared_ptr<Socket>& socket, size_t lane) {
  socket->descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                [this, socket, lane](const boost::system::error_code& error) {
                                  if (!error) readBatch(socket, lane);
                                });
}

void LinuxUdpTransport::arrive(const std::shared_ptr<Socket>& socket, size_t lane) {
  // Posted rather than called: the read must not run under the device's lock.
  if (socket->turns.arrive(lane)) boost::asio::post(_io, [this, socket, lane] { readBatch(socket, lane); });
}

// The size of the datagrams the kernel joined into this message (UDP GRO), or 0.
static size_t groSegmentSize(msghdr& header) {
  for (cmsghdr* cmsg = CMSG_FIRSTHDR(&header); cmsg != nullptr; cmsg = CMSG_NXTHDR(&header, cmsg)) {
    if (cmsg->cmsg_level == SOL_UDP && cmsg->cmsg_type == UDP_GRO) {
      int size = 0;
      std::memcpy(&size, CMSG_DATA(cmsg), sizeof size);
      return size > 0 ? static_cast<size_t>(size) : 0;
    }
  }
  return 0;
}

void LinuxUdpTransport::readBatch(const std::shared_ptr<Socket>& socket, size_t index) {
  Lane& lane = socket->lanes[index];
  int count = 0;
  {
    std::shared_lock lock(_mu);
    if (!socket->open) return;
    for (size_t i = 0; i < batchSize; ++i) {
      lane.iov[i] = {lane.buffers.get() + i * maxDatagram, maxDatagram};
      lane.headers[i] = {};
      lane.headers[i].msg_hdr.msg_name = lane.sources[i].data();
      lane.headers[i].msg_hdr.msg_namelen = static_cast<socklen_t>(lane.sources[i].capacity());
      lane.headers[i].msg_hdr.msg_iov = &lane.iov[i];
      lane.headers[i].msg_hdr.msg_iovlen = 1;
      lane.headers[i].msg_hdr.msg_control = lane.controls[i].bytes;
      lane.headers[i].msg_hdr.msg_controllen = sizeof lane.controls[i].bytes;
    }
    count = recvmmsg(socket->fd, lane.headers.data(), batchSize, MSG_DONTWAIT, nullptr);
    // Nothing there (or a transient error): the lane keeps its turn and waits for the socket.
    if (count <= 0) {
      if (socket->open) armRead(socket, index);
      return;
    }
  }
  auto& batch = lane.batch;
  batch.clear();
  for (int i = 0; i < count; ++i) {
    lane.sources[i].resize(lane.headers[i].msg_hdr.msg_namelen);
    Endpoint source = fromSocketAddress(lane.sources[i]);
    ByteView bytes(lane.buffers.get() + size_t(i) * maxDatagram, lane.headers[i].msg_len);
    size_t segment = groSegmentSize(lane.headers[i].msg_hdr);
    if (segment == 0) segment = bytes.size();
    for (size_t at = 0; at < bytes.size(); at += segment)
      batch.push_back({source, bytes.subspan(at, std::min(segment, bytes.size() - at))});
    if (bytes.empty()) batch.push_back({source, bytes});
  }
  size_t next = socket->turns.next(index);
  std::function<void()> admitted = [this, &socket, next] { arrive(socket, next); };
  if (_handler) {
    _handler(batch, admitted);
  } else {
    admitted();
  }
  arrive(socket, index);
}

void LinuxUdpTransport::send(std::span<const Datagram> datagrams) {
  std::shared_lock lock(_mu);
  for (bool v6 : {false, true}) {
    const auto& socket = v6 ? _v6 : _v4;
    if (socket) sendFamily(socket->fd, datagrams, v6);
  }
}

// Consecutive datagrams to one endpoint with one size (the last may be shorter) leave as a single UDP GSO
// message that the kernel cuts into datagrams further down: bulk traffic then costs one trip through the
// stack per batch instead of one per packet.
void LinuxUdpTransport::sendFamily(int fd, std::span<const Datagram> datagrams, bool v6) {
  struct Message {
    size_t firstDatagram;
    SocketAddress address;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))];
  };
  thread_local std::vector<iovec> iov;
  thread_local std::vector<Message> messages;
  thread_local std::vector<mmsghdr> headers;
  iov.resize(datagrams.size());
  messages.resize(datagrams.size());
  headers.resize(datagrams.size());
  bool gso = _gso.load(std::memory_order_relaxed);

  size_t count = 0;
  size_t used = 0;
  for (size_t i = 0; i < datagrams.size();) {
    const Datagram& first = datagrams[i];
    if (first.endpoint.address.unmap().isV6() != v6) {
      ++i;
      continue;
    }
    size_t segment = first.bytes.size();
    size_t group = 1;
    size_t total = segment;
    while (gso && i + group < datagrams.size() && group < maxGsoSegments) {
      const Datagram& next = datagrams[i + group];
      if (!(next.endpoint == first.endpoint) || next.bytes.size() > segment ||
          total + next.bytes.size() > maxGsoBytes)
        break;
      total += next.bytes.size();
      ++group;
      if (next.bytes.size() < segment) break;  // only the last segment may be short
    }
    Message& message = messages[count];
    message.firstDatagram = i;
    message.address = toSocketAddress(first.endpoint);
    mmsghdr& header = headers[count];
    header = {};
    header.msg_hdr.msg_name = message.address.data();
    header.msg_hdr.msg_namelen = static_cast<socklen_t>(message.address.size());
    header.msg_hdr.msg_iov = &iov[used];
    header.msg_hdr.msg_iovlen = group;
    for (size_t k = 0; k < group; ++k) {
      iov[used + k] = {const_cast<uint8_t*>(datagrams[i + k].bytes.data()), datagrams[i + k].bytes.size()};
    }
    if (group > 1) {
      header.msg_hdr.msg_control = message.control;
      header.msg_hdr.msg_controllen = sizeof message.control;
      cmsghdr* cmsg = CMSG_FIRSTHDR(&header.msg_hdr);
      cmsg->cmsg_level = SOL_UDP;
      cmsg->cmsg_type = UDP_SEGMENT;
      cmsg->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      auto size = static_cast<uint16_t>(segment);
      std::memcpy(CMSG_DATA(cmsg), &size, sizeof size);
    }
    used += group;
    ++count;
    i += group;
  }

  size_t sent = 0;
  while (sent < count) {
    int n = _sendMessages(fd, headers.data() + sent, static_cast<unsigned>(count - sent));
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // EIO: the route's device cannot segment (no checksum offload); EINVAL: the kernel lacks UDP GSO.
    // Send this batch and all later ones datagram by datagram.
    if (gso && (errno == EIO || errno == EINVAL) && headers[sent].msg_hdr.msg_iovlen > 1) {
      _gso.store(false, std::memory_order_relaxed);
      sendFamily(fd, datagrams.subspan(messages[sent].firstDatagram), v6);
      return;
    }
    break;  // a lost datagram is the network's business; the protocol recovers
  }
}

}  // namespace velmo::wg
