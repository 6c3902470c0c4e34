#pragma once
// A thin rtnetlink socket on libmnl: one request at a time, the kernel's answer as an errno.

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/ip.hpp"
#include "common/result.hpp"

struct mnl_socket;

namespace velmo::netsetup {

// A request being built: header, family-specific payload, attributes.
class NetlinkMessage {
 public:
  NetlinkMessage(uint16_t type, uint16_t flags);
  template <typename Payload>
  Payload& payload() {
    return *static_cast<Payload*>(putExtraHeader(sizeof(Payload)));
  }
  void putU32(uint16_t type, uint32_t value);
  void putString(uint16_t type, const std::string& value);
  void putAddress(uint16_t type, const IpAddress& address);
  [[nodiscard]] nlmsghdr* header() { return _header; }

 private:
  void* putExtraHeader(size_t size);
  alignas(nlmsghdr) std::array<char, 1024> _buffer{};
  nlmsghdr* _header;
};

class NetlinkSocket {
 public:
  // A NETLINK_ROUTE socket in the network namespace of the calling thread.
  [[nodiscard]] static Result<std::unique_ptr<NetlinkSocket>> open();
  ~NetlinkSocket();
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;

  // Sends the request with an acknowledgement asked for and hands every answer message to `each`.
  // Returns 0 or the kernel's errno.
  [[nodiscard]] int transact(NetlinkMessage& message,
                             const std::function<void(const nlmsghdr&)>& each = nullptr);

  // For notification sockets: joins an RTNLGRP_* group; returns 0 or errno.
  [[nodiscard]] int joinGroup(unsigned group);
  // Reads one batch of notifications and hands each message to `each`; returns 0 or errno.
  [[nodiscard]] int receive(const std::function<void(const nlmsghdr&)>& each);
  [[nodiscard]] int fd() const;

 private:
  explicit NetlinkSocket(mnl_socket* socket);
  std::mutex _mutex;
  mnl_socket* _socket;
  unsigned _portId;
  uint32_t _sequence;
};

// Visits the attributes after a message's family header, or inside a nested attribute. (libmnl's own
// iteration macros rely on C's implicit void* conversions and do not compile as C++.)
void forEachAttribute(const nlmsghdr& message, size_t headerSize,
                      const std::function<void(const nlattr&)>& visit);
void forEachNested(const nlattr& nest, const std::function<void(const nlattr&)>& visit);

// Reads an address attribute of the given socket family (AF_INET or AF_INET6); none for other lengths.
[[nodiscard]] std::optional<IpAddress> addressFromAttribute(int family, const void* data, size_t length);
[[nodiscard]] int socketFamily(IpFamily family);

}  // namespace velmo::netsetup
