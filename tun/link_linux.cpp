/*
 * Changes a network link through rtnetlink. configureLink builds a single message in a local
 * buffer, and transact sends it over a socket of its own and reads until the kernel acknowledges
 * or refuses it.
 */
#include "tun/link_linux.hpp"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace velmo::tun {

namespace {

struct MnlSocketCloser {
  void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};
using MnlSocket = std::unique_ptr<mnl_socket, MnlSocketCloser>;

// Sends one request and waits for its acknowledgement; the kernel's error comes back in errno.
Result<> transact(nlmsghdr* request) {
  MnlSocket socket(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
  if (!socket) return fail(Error::fromErrno("open rtnetlink socket", errno));
  // The kernel picks the port id, which is read back below to match answers to this socket.
  if (mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
    return fail(Error::fromErrno("bind rtnetlink socket", errno));
  }
  const uint32_t portId = mnl_socket_get_portid(socket.get());
  if (mnl_socket_sendto(socket.get(), request, request->nlmsg_len) < 0) {
    return fail(Error::fromErrno("send rtnetlink request", errno));
  }
  std::vector<char> answer(MNL_SOCKET_BUFFER_SIZE);
  for (;;) {
    const ssize_t received = mnl_socket_recvfrom(socket.get(), answer.data(), answer.size());
    if (received < 0) return fail(Error::fromErrno("receive rtnetlink answer", errno));
    // Checks sequence number and port id, too. An acknowledgement is an error message with code 0
    // and yields MNL_CB_STOP; any other code is put in errno with a negative result.
    const int status = mnl_cb_run(answer.data(), static_cast<size_t>(received), request->nlmsg_seq, portId,
                                  nullptr, nullptr);
    if (status < 0) return fail(Error::fromErrno("rtnetlink", errno));
    if (status == MNL_CB_STOP) return {};
  }
}

}  // namespace

Result<> configureLink(const LinkSettings& settings) {
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* request = mnl_nlmsg_put_header(buffer.data());
  request->nlmsg_type = RTM_NEWLINK;
  // Without NLM_F_ACK a successful request would get no answer, and transact would wait forever.
  request->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  request->nlmsg_seq = static_cast<uint32_t>(time(nullptr));
  auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifinfomsg)));
  info->ifi_family = AF_UNSPEC;
  info->ifi_index = static_cast<int>(settings.index);
  // The change mask limits the update to IFF_UP, leaving the link's other flags alone.
  info->ifi_change = IFF_UP;
  info->ifi_flags = IFF_UP;
  // An MTU of 0 is not sent, so the link keeps its own.
  if (settings.mtu != 0) mnl_attr_put_u32(request, IFLA_MTU, settings.mtu);
  if (!settings.alias.empty()) mnl_attr_put_str(request, IFLA_IFALIAS, settings.alias.c_str());
  return transact(request);
}

}  // namespace velmo::tun
