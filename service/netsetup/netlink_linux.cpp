/*
 * Builds rtnetlink requests in a fixed buffer, exchanges them with the kernel over a libmnl socket
 * and walks the attributes of the answers. A request takes its header first, then the family
 * payload, then attributes, because every put appends at the current end. transact numbers and
 * sends it, then passes each received batch through dispatch to the caller's function until the
 * acknowledgement or the end of a dump arrives. receive does a single such read for notifications,
 * without numbering or locking.
 */
#include "service/netsetup/netlink_linux.hpp"

#include <libmnl/libmnl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace velmo::netsetup {
namespace {

// Big enough for any dump batch the kernel sends (it fills up to 32 KiB per recv).
constexpr size_t kReceiveBuffer = 64 * 1024;

int dispatch(const nlmsghdr* message, void* data) {
  auto* each = static_cast<const std::function<void(const nlmsghdr&)>*>(data);
  if (*each) (*each)(*message);
  return MNL_CB_OK;
}

}  // namespace

NetlinkMessage::NetlinkMessage(uint16_t type, uint16_t flags)
    : _header(mnl_nlmsg_put_header(_buffer.data())) {
  _header->nlmsg_type = type;
  _header->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
}

// libmnl zeroes the space it appends, so payload fields a caller leaves unset reach the kernel as
// 0.
void* NetlinkMessage::putExtraHeader(size_t size) { return mnl_nlmsg_put_extra_header(_header, size); }

void NetlinkMessage::putU32(uint16_t type, uint32_t value) { mnl_attr_put_u32(_header, type, value); }

void NetlinkMessage::putString(uint16_t type, const std::string& value) {
  mnl_attr_put_strz(_header, type, value.c_str());
}

void NetlinkMessage::putAddress(uint16_t type, const IpAddress& address) {
  mnl_attr_put(_header, type, address.bytes().size(), address.bytes().data());
}

Result<std::unique_ptr<NetlinkSocket>> NetlinkSocket::open() {
  mnl_socket* socket = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (!socket) return fail(Error::fromErrno("rtnetlink socket", errno));
  if (mnl_socket_bind(socket, 0, MNL_SOCKET_AUTOPID) < 0) {
    // Closing the socket may overwrite errno, so the bind error is saved first.
    const int error = errno;
    mnl_socket_close(socket);
    return fail(Error::fromErrno("rtnetlink bind", error));
  }
  return std::unique_ptr<NetlinkSocket>(new NetlinkSocket(socket));
}

NetlinkSocket::NetlinkSocket(mnl_socket* socket)
    : _socket(socket),
      _portId(mnl_socket_get_portid(socket)),
      _sequence(static_cast<uint32_t>(time(nullptr))) {}

NetlinkSocket::~NetlinkSocket() { mnl_socket_close(_socket); }

int NetlinkSocket::fd() const { return mnl_socket_get_fd(_socket); }

int NetlinkSocket::transact(NetlinkMessage& message, const std::function<void(const nlmsghdr&)>& each) {
  // Held until the last answer, so another thread's request cannot take this one's replies. The
  // callback runs under it too and must not call transact on the same socket.
  std::lock_guard lock(_mutex);
  nlmsghdr* header = message.header();
  header->nlmsg_flags |= NLM_F_ACK;
  header->nlmsg_seq = ++_sequence;
  if (mnl_socket_sendto(_socket, header, header->nlmsg_len) < 0) return errno;
  std::vector<char> buffer(kReceiveBuffer);
  for (;;) {
    ssize_t length = mnl_socket_recvfrom(_socket, buffer.data(), buffer.size());
    if (length < 0) return errno;
    // Answers must match this sequence number and port. An acknowledgement with error 0 or the end
    // of a dump gives MNL_CB_STOP, a kernel error gives a negative result with errno set, and
    // anything else, such as the first batch of a long dump, means another recv.
    int result = mnl_cb_run(buffer.data(), static_cast<size_t>(length), header->nlmsg_seq, _portId, dispatch,
                            const_cast<std::function<void(const nlmsghdr&)>*>(&each));
    if (result < 0) return errno;
    if (result == MNL_CB_STOP) return 0;
  }
}

int NetlinkSocket::joinGroup(unsigned group) {
  int value = static_cast<int>(group);
  return mnl_socket_setsockopt(_socket, NETLINK_ADD_MEMBERSHIP, &value, sizeof value) < 0 ? errno : 0;
}

int NetlinkSocket::receive(const std::function<void(const nlmsghdr&)>& each) {
  std::vector<char> buffer(kReceiveBuffer);
  ssize_t length = mnl_socket_recvfrom(_socket, buffer.data(), buffer.size());
  if (length < 0) return errno;
  // The two zeros switch off the sequence and port checks, since a notification answers no
  // request.
  int result = mnl_cb_run(buffer.data(), static_cast<size_t>(length), 0, 0, dispatch,
                          const_cast<std::function<void(const nlmsghdr&)>*>(&each));
  return result < 0 ? errno : 0;
}

namespace {

void visitRange(const void* start, const void* end, const std::function<void(const nlattr&)>& visit) {
  const auto* attribute = static_cast<const nlattr*>(start);
  // Signed, because the step to the next attribute is rounded up to 4 bytes: a last nested
  // attribute of 5 bytes moves on by 8, leaves -3 and ends the loop.
  auto remaining = [&] {
    return static_cast<int>(static_cast<const char*>(end) - reinterpret_cast<const char*>(attribute));
  };
  while (mnl_attr_ok(attribute, remaining())) {
    visit(*attribute);
    attribute = mnl_attr_next(attribute);
  }
}

}  // namespace

void forEachAttribute(const nlmsghdr& message, size_t headerSize,
                      const std::function<void(const nlattr&)>& visit) {
  visitRange(mnl_nlmsg_get_payload_offset(&message, headerSize), mnl_nlmsg_get_payload_tail(&message), visit);
}

void forEachNested(const nlattr& nest, const std::function<void(const nlattr&)>& visit) {
  const auto* payload = static_cast<const char*>(mnl_attr_get_payload(&nest));
  visitRange(payload, payload + mnl_attr_get_payload_len(&nest), visit);
}

std::optional<IpAddress> addressFromAttribute(int family, const void* data, size_t length) {
  // Family and length must agree, so a 16-byte value under AF_INET yields none rather than a cut
  // address.
  if (family == AF_INET && length == 4) {
    std::array<uint8_t, 4> bytes;
    std::memcpy(bytes.data(), data, 4);
    return IpAddress::v4(bytes);
  }
  if (family == AF_INET6 && length == 16) {
    std::array<uint8_t, 16> bytes;
    std::memcpy(bytes.data(), data, 16);
    return IpAddress::v6(bytes);
  }
  return std::nullopt;
}

int socketFamily(IpFamily family) { return family == IpFamily::v4 ? AF_INET : AF_INET6; }

}  // namespace velmo::netsetup
