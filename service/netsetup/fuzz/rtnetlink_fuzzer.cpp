// Feeds arbitrary rtnetlink batches to the link, route and address readers, framed the way libmnl frames
// what the kernel sends.

#include <libmnl/libmnl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "service/netsetup/rtnetlink_linux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint32_t> aligned((size + 3) / 4);  // netlink messages are 4-byte aligned
  if (size) std::memcpy(aligned.data(), data, size);
  const auto* message = reinterpret_cast<const nlmsghdr*>(aligned.data());
  int remaining = static_cast<int>(size);
  // mnl_nlmsg_ok compares the length as a signed int, so lengths above 2 GiB pass it; the kernel never
  // sends those, and the readers rely on the framing being sound.
  while (mnl_nlmsg_ok(message, remaining) && message->nlmsg_len <= static_cast<uint32_t>(remaining)) {
    (void)velmo::netsetup::parseLink(*message);
    (void)velmo::netsetup::parseRoute(*message);
    (void)velmo::netsetup::parseAddress(*message);
    message = mnl_nlmsg_next(message, &remaining);
  }
  return 0;
}
