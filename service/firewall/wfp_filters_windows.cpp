/*
 * Translates the portable filter list into WFP filter structures and adds them one by one through
 * an engine handle. For each filter, addFilters builds a FilterConditions object that owns the
 * values the WFP conditions point at, fills in layer, sublayer, weight and action, and passes it
 * all to filterAdd. The helper object has to outlive that call, because the structures hold raw
 * pointers into it and into the service identity.
 */
#include "service/firewall/wfp_filters_windows.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "service/firewall/wfp_error_windows.hpp"

namespace velmo::firewall::wfp {
namespace {

// Direction and address family together pick one of four layers, so a filter covers a single
// family; traffic of the other one needs a filter of its own.
const GUID& layerOf(const Filter& filter) {
  if (filter.direction == Direction::outbound) {
    return filter.family == IpFamily::v4 ? kLayerAleAuthConnectV4 : kLayerAleAuthConnectV6;
  }
  return filter.family == IpFamily::v4 ? kLayerAleAuthRecvAcceptV4 : kLayerAleAuthRecvAcceptV6;
}

// IPv4 conditions take addresses and masks in host byte order.
UINT32 hostOrder(const IpAddress& address) {
  const auto bytes = address.bytes();
  return (UINT32{bytes[0]} << 24) | (UINT32{bytes[1]} << 16) | (UINT32{bytes[2]} << 8) | UINT32{bytes[3]};
}

// Length 0 is handled apart because shifting a 32-bit value by 32 is undefined. Length 24 shifts
// by 8 and gives 0xFFFFFF00; anything above 32 is treated as 32 and gives all ones.
UINT32 v4Mask(uint8_t length) { return length == 0 ? 0 : ~UINT32{0} << (32 - std::min<uint8_t>(length, 32)); }

// The WFP structures of one filter and the values they point at. Deques keep element addresses stable
// while conditions are appended.
class FilterConditions {
 public:
  FilterConditions(const Filter& filter, const ServiceIdentity& identity) : _identity(identity) {
    for (const Condition& condition : filter.conditions) {
      add(condition);
    }
  }

  std::vector<FWPM_FILTER_CONDITION0>& conditions() { return _conditions; }

 private:
  // The returned reference points into the vector and is valid only until the next append, so
  // callers fill in type and value at once.
  FWP_CONDITION_VALUE0& append(const GUID& field, FWP_MATCH_TYPE match = FWP_MATCH_EQUAL) {
    FWPM_FILTER_CONDITION0& condition = _conditions.emplace_back();
    condition.fieldKey = field;
    condition.matchType = match;
    return condition.conditionValue;
  }

  void addNumber(const GUID& field, const ConditionValue& value) {
    FWP_CONDITION_VALUE0& out = append(field);
    // The width follows the alternative held by the value, not the field. The rule list must
    // therefore hold the width WFP expects for the field, for example 8 bits for the protocol and
    // 16 for a port. A value of any other alternative makes std::get throw.
    if (const auto* n8 = std::get_if<uint8_t>(&value)) {
      out.type = FWP_UINT8;
      out.uint8 = *n8;
    } else {
      out.type = FWP_UINT16;
      out.uint16 = std::get<uint16_t>(value);
    }
  }

  void addAddress(const GUID& field, const ConditionValue& value) {
    FWP_CONDITION_VALUE0& out = append(field);
    if (const auto* address = std::get_if<IpAddress>(&value)) {
      if (address->isV4()) {
        out.type = FWP_UINT32;
        out.uint32 = hostOrder(*address);
      } else {
        // The condition value has room only for a pointer here, so the 16 bytes live in the deque.
        // They stay in network order, unlike IPv4 addresses.
        FWP_BYTE_ARRAY16& bytes = _bytes16.emplace_back();
        std::ranges::copy(address->bytes(), bytes.byteArray16);
        out.type = FWP_BYTE_ARRAY16_TYPE;
        out.byteArray16 = &bytes;
      }
      return;
    }
    const IpPrefix& range = std::get<IpPrefix>(value);
    if (range.address.isV4()) {
      FWP_V4_ADDR_AND_MASK& mask = _v4Masks.emplace_back();
      mask.addr = hostOrder(range.address);
      mask.mask = v4Mask(range.length);
      out.type = FWP_V4_ADDR_MASK;
      out.v4AddrMask = &mask;
    } else {
      FWP_V6_ADDR_AND_MASK& mask = _v6Masks.emplace_back();
      std::ranges::copy(range.address.bytes(), mask.addr);
      // IPv6 ranges carry the prefix length itself, where IPv4 ranges need a mask.
      mask.prefixLength = range.length;
      out.type = FWP_V6_ADDR_MASK;
      out.v6AddrMask = &mask;
    }
  }

  void add(const Condition& condition) {
    switch (condition.field) {
      case Field::application: {
        FWP_CONDITION_VALUE0& out = append(kConditionAleAppId);
        out.type = FWP_BYTE_BLOB_TYPE;
        // The blob is borrowed from the identity, so the caller must keep it alive until the
        // filters are added.
        out.byteBlob = _identity.applicationId;
        return;
      }
      case Field::user: {
        FWP_CONDITION_VALUE0& out = append(kConditionAleUserId);
        out.type = FWP_SECURITY_DESCRIPTOR_TYPE;
        out.sd = _identity.securityDescriptor;
        return;
      }
      case Field::protocol:
        return addNumber(kConditionIpProtocol, condition.value);
      case Field::localPort:
        return addNumber(kConditionIpLocalPort, condition.value);
      case Field::remotePort:
        return addNumber(kConditionIpRemotePort, condition.value);
      case Field::icmpType:
        return addNumber(kConditionIcmpType, condition.value);
      case Field::icmpCode:
        return addNumber(kConditionIcmpCode, condition.value);
      case Field::localAddress:
        return addAddress(kConditionIpLocalAddress, condition.value);
      case Field::remoteAddress:
        return addAddress(kConditionIpRemoteAddress, condition.value);
      case Field::loopback: {
        // Tests only the loopback bit; an equality match would also compare the other flags of the
        // connection.
        FWP_CONDITION_VALUE0& out = append(kConditionFlags, FWP_MATCH_FLAGS_ALL_SET);
        out.type = FWP_UINT32;
        out.uint32 = FWP_CONDITION_FLAG_IS_LOOPBACK;
        return;
      }
      case Field::localInterface: {
        FWP_CONDITION_VALUE0& out = append(kConditionIpLocalInterface);
        out.type = FWP_UINT64;
        // WFP takes 64-bit condition values by pointer, hence the stored copy of the LUID.
        out.uint64 = &_luids.emplace_back(std::get<TunnelInterface>(condition.value).luid);
        return;
      }
    }
  }

  const ServiceIdentity& _identity;
  std::vector<FWPM_FILTER_CONDITION0> _conditions;
  std::deque<UINT64> _luids;
  std::deque<FWP_BYTE_ARRAY16> _bytes16;
  std::deque<FWP_V4_ADDR_AND_MASK> _v4Masks;
  std::deque<FWP_V6_ADDR_AND_MASK> _v6Masks;
};

}  // namespace

// Ids come back in the order of the input. The first failure ends the loop and only the error is
// returned; undoing filters added before it is left to the session or transaction behind the
// caller's engine handle.
Result<std::vector<UINT64>> addFilters(const WfpApi& api, HANDLE engine, BaseObjects& base,
                                       std::span<const Filter> filters, const ServiceIdentity& identity) {
  std::vector<UINT64> ids;
  for (const Filter& filter : filters) {
    FilterConditions conditions(filter, identity);
    // Display names are ASCII text of this program, so widening byte by byte is exact.
    std::wstring name(filter.displayName.begin(), filter.displayName.end());
    std::wstring description;
    FWPM_FILTER0 wfpFilter{};
    wfpFilter.displayData.name = name.data();
    wfpFilter.displayData.description = description.data();
    wfpFilter.flags = filter.clearActionRight ? kFilterFlagClearActionRight : 0;
    wfpFilter.providerKey = &base.provider;
    wfpFilter.layerKey = layerOf(filter);
    wfpFilter.subLayerKey = base.filters;
    wfpFilter.weight.type = FWP_UINT8;
    // As an 8-bit weight this selects a range from 0 to 15, and WFP itself orders the filters
    // within one range.
    wfpFilter.weight.uint8 = filter.weight;
    wfpFilter.numFilterConditions = static_cast<UINT32>(conditions.conditions().size());
    // A filter without conditions matches all traffic at its layer. WFP requires all conditions on
    // different fields to hold, while several on the same field are alternatives.
    wfpFilter.filterCondition = conditions.conditions().empty() ? nullptr : conditions.conditions().data();
    wfpFilter.action.type = filter.action == Action::permit ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
    UINT64 id = 0;
    if (const DWORD status = api.filterAdd(engine, &wfpFilter, nullptr, &id); status != ERROR_SUCCESS) {
      return fail(firewallError(status));
    }
    ids.push_back(id);
  }
  return ids;
}

}  // namespace velmo::firewall::wfp
