/*
 * Turns raw rtnetlink messages into plain values that don't depend on the receive buffer's layout.
 * Each parser checks the message type and that the fixed header fits before it reads anything,
 * copies the header's fields, and then lets the attributes fill in or override them. An attribute
 * that isn't listed is skipped, and a missing one leaves its field at the default. A message of
 * another type gives nullopt, so a caller can hand over whatever its socket delivers. No state is
 * kept between messages.
 */
#include "service/netsetup/rtnetlink_linux.hpp"

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/ipv6.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "service/netsetup/netlink_linux.hpp"

namespace velmo::netsetup {
namespace {

std::optional<IpAddress> attributeAddress(int family, const nlattr& attribute) {
  return addressFromAttribute(family, mnl_attr_get_payload(&attribute), mnl_attr_get_payload_len(&attribute));
}

// The kernel terminates its strings, but nothing here relies on it.
std::string attributeString(const nlattr& attribute) {
  // The payload length bounds the search for the terminator, which itself is dropped: "eth0" in a
  // payload of 5 bytes gives 4 characters.
  const auto* text = static_cast<const char*>(mnl_attr_get_payload(&attribute));
  return std::string(text, ::strnlen(text, mnl_attr_get_payload_len(&attribute)));
}

// IFLA_AF_SPEC nests one attribute per address family, with the family number as its type. Inside
// the AF_INET6 one, IFLA_INET6_CONF is an array of int32 settings indexed by DEVCONF_*. The result
// stays empty if either level is absent.
std::optional<bool> ipv6Disabled(const nlattr& afSpec) {
  std::optional<bool> disabled;
  forEachNested(afSpec, [&](const nlattr& family) {
    if (mnl_attr_get_type(&family) != AF_INET6) return;
    forEachNested(family, [&](const nlattr& attribute) {
      if (mnl_attr_get_type(&attribute) != IFLA_INET6_CONF) return;
      const size_t count = mnl_attr_get_payload_len(&attribute) / sizeof(int32_t);
      // The array's length depends on the kernel. A count equal to the index is still one value
      // short, hence <= and not <.
      if (count <= DEVCONF_DISABLE_IPV6) return;
      const auto* values = static_cast<const int32_t*>(mnl_attr_get_payload(&attribute));
      disabled = values[DEVCONF_DISABLE_IPV6] != 0;
    });
  });
  return disabled;
}

// Routes with several next hops are read by their first one: it is where the kernel sends a flow first.
void readFirstNextHop(int family, const nlattr& multipath, RouteInfo& route) {
  const size_t length = mnl_attr_get_payload_len(&multipath);
  if (length < sizeof(rtnexthop)) return;
  const auto* hop = static_cast<const rtnexthop*>(mnl_attr_get_payload(&multipath));
  // The hop's own length must cover its header and stay inside the payload, otherwise the route
  // keeps what it had.
  if (hop->rtnh_len < sizeof(rtnexthop) || hop->rtnh_len > length) return;
  route.outputInterface = static_cast<uint32_t>(hop->rtnh_ifindex);
  const auto* base = reinterpret_cast<const char*>(hop);
  // Stops at the end of this hop and not of the payload, where the next hop would follow. With an
  // IPv4 gateway alone rtnh_len is 16: the attribute lies at offset 8, takes 4 + 4 bytes, and the
  // loop ends at 16.
  for (size_t offset = RTNH_ALIGN(sizeof(rtnexthop)); offset + sizeof(nlattr) <= hop->rtnh_len;) {
    const auto* attribute = reinterpret_cast<const nlattr*>(base + offset);
    // A length below the attribute's header is refused also because a zero would never advance the
    // offset.
    if (attribute->nla_len < sizeof(nlattr) || offset + attribute->nla_len > hop->rtnh_len) return;
    if (mnl_attr_get_type(attribute) == RTA_GATEWAY) route.gateway = attributeAddress(family, *attribute);
    offset += MNL_ALIGN(attribute->nla_len);
  }
}

}  // namespace

std::optional<LinkInfo> parseLink(const nlmsghdr& message) {
  if (message.nlmsg_type != RTM_NEWLINK || message.nlmsg_len < mnl_nlmsg_size(sizeof(ifinfomsg))) {
    return std::nullopt;
  }
  const auto* info = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(&message));
  LinkInfo link;
  link.index = static_cast<uint32_t>(info->ifi_index);
  link.flags = info->ifi_flags;
  forEachAttribute(message, sizeof(ifinfomsg), [&](const nlattr& attribute) {
    switch (mnl_attr_get_type(&attribute)) {
      case IFLA_IFNAME:
        link.name = attributeString(attribute);
        break;
      case IFLA_IFALIAS:
        link.alias = attributeString(attribute);
        break;
      case IFLA_AF_SPEC:
        link.ipv6Disabled = ipv6Disabled(attribute);
        break;
      default:
        break;
    }
  });
  return link;
}

std::optional<RouteInfo> parseRoute(const nlmsghdr& message) {
  // Added and deleted routes are both accepted, and the result doesn't say which it was. The route
  // watch reports them alike.
  if ((message.nlmsg_type != RTM_NEWROUTE && message.nlmsg_type != RTM_DELROUTE) ||
      message.nlmsg_len < mnl_nlmsg_size(sizeof(rtmsg))) {
    return std::nullopt;
  }
  const auto* header = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(&message));
  RouteInfo route;
  route.family = header->rtm_family;
  route.dstLength = header->rtm_dst_len;
  route.tos = header->rtm_tos;
  route.protocol = header->rtm_protocol;
  route.type = header->rtm_type;
  route.table = header->rtm_table;
  forEachAttribute(message, sizeof(rtmsg), [&](const nlattr& attribute) {
    switch (mnl_attr_get_type(&attribute)) {
      // The header has only 8 bits for the table, so this attribute overrides it: table 1000 comes
      // as 252 in the header and as 1000 here.
      case RTA_TABLE:
        route.table = mnl_attr_get_u32(&attribute);
        break;
      // A default route carries no RTA_DST, so its destination stays empty and dstLength is 0.
      case RTA_DST:
        route.destination = attributeAddress(route.family, attribute);
        break;
      case RTA_GATEWAY:
        route.gateway = attributeAddress(route.family, attribute);
        break;
      case RTA_OIF:
        route.outputInterface = mnl_attr_get_u32(&attribute);
        break;
      case RTA_PRIORITY:
        route.priority = mnl_attr_get_u32(&attribute);
        break;
      case RTA_MULTIPATH:
        readFirstNextHop(route.family, attribute, route);
        break;
      default:
        break;
    }
  });
  return route;
}

std::optional<AddressInfo> parseAddress(const nlmsghdr& message) {
  if (message.nlmsg_type != RTM_NEWADDR || message.nlmsg_len < mnl_nlmsg_size(sizeof(ifaddrmsg))) {
    return std::nullopt;
  }
  const auto* header = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(&message));
  AddressInfo address;
  address.family = header->ifa_family;
  address.prefixLength = header->ifa_prefixlen;
  address.index = header->ifa_index;
  forEachAttribute(message, sizeof(ifaddrmsg), [&](const nlattr& attribute) {
    // Both addresses are kept apart, so their order in the message doesn't matter; own() chooses
    // between them afterwards.
    switch (mnl_attr_get_type(&attribute)) {
      case IFA_LOCAL:
        address.local = attributeAddress(address.family, attribute);
        break;
      case IFA_ADDRESS:
        address.address = attributeAddress(address.family, attribute);
        break;
      default:
        break;
    }
  });
  return address;
}

}  // namespace velmo::netsetup
