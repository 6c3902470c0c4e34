/*
 * Turns a filter list into the text of one nft script and runs nothing itself. The table renderer
 * asks for an output and then an input chain; each chain picks the filters of its direction, sorts
 * them by weight and has every one written as a single rule line. A rule is built from a family
 * match, one match per distinct field, the verdict and a quoted comment. Names are checked before
 * they enter the text, and the first filter that cannot be rendered fails the whole script, so
 * callers never get a partial one.
 */
#include "service/firewall/nftables_ruleset.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "common/quote.hpp"

namespace velmo::firewall {
namespace {

// Linux device names hold at most IFNAMSIZ - 1 bytes.
constexpr size_t kMaxInterfaceName = 15;

// to_chars writes neither prefix nor terminator, so the end pointer bounds the text. Eight digits
// hold any 32-bit value; 255 gives "0xff".
std::string hex(uint32_t value) {
  char digits[8];
  auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  return "0x" + std::string(digits, end);
}

std::string join(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) {
    text += text.empty() ? value : ", " + value;
  }
  return text;
}

// Writes one filter as one rule. It keeps only a reference, so the filter must outlive it.
class RuleRenderer {
 public:
  explicit RuleRenderer(const Filter& filter) : _filter(filter) {}

  Result<std::string> render() const {
    // The name goes unescaped between quotes at the end of the rule: a quote would close the
    // comment early and a newline would start another statement.
    if (_filter.displayName.find_first_of("\"\\\n") != std::string::npos) {
      return fail("filter name " + quoteText(_filter.displayName) + " cannot be a rule comment");
    }
    // An inet table sees both families, so without this match a catch-all block meant for IPv4
    // would drop IPv6 too.
    std::vector<std::string> matches{std::string("meta nfproto ") + (v4() ? "ipv4" : "ipv6")};
    // Fields in a fixed order (the protocol ahead of ports and ICMP fields) keep the rules readable.
    std::vector<Field> fields;
    for (const Condition& condition : _filter.conditions) {
      fields.push_back(condition.field);
    }
    // Sorting has to come first, because unique drops only adjacent repeats. Each field must
    // appear once, as renderField gathers all of its conditions.
    std::ranges::sort(fields);
    const auto [end, last] = std::ranges::unique(fields);
    fields.erase(end, last);
    for (Field field : fields) {
      auto match = renderField(field);
      if (!match) {
        return fail(std::move(match.error()));
      }
      // The service's application and user both come down to the socket mark: one match is enough.
      if (std::ranges::find(matches, *match) == matches.end()) {
        matches.push_back(std::move(*match));
      }
    }
    // Matches in one rule must all hold. An IPv4 block without conditions becomes `meta nfproto
    // ipv4 drop` plus its comment.
    std::string text;
    for (const std::string& match : matches) {
      text += match + " ";
    }
    text += _filter.action == Action::permit ? "accept" : "drop";
    return text + " comment \"" + _filter.displayName + "\"";
  }

 private:
  bool outbound() const { return _filter.direction == Direction::outbound; }
  bool v4() const { return _filter.family == IpFamily::v4; }

  // All conditions on `field` as one match: alternatives become an anonymous set.
  Result<std::string> renderField(Field field) const {
    std::string match = key(field);
    // For these fields the key is already a complete match, so the condition's value is not looked
    // at.
    if (field == Field::application || field == Field::user || field == Field::loopback) {
      return match;
    }
    std::vector<std::string> values;
    for (const Condition& condition : _filter.conditions) {
      if (condition.field != field) {
        continue;
      }
      auto value = renderValue(condition.value);
      if (!value) {
        return fail(std::move(value.error()));
      }
      values.push_back(std::move(*value));
    }
    // Values of one field are alternatives: a single port gives "th dport 53", two give "th dport
    // { 53, 853 }". The field came from the filter's own conditions, so there is at least one
    // value.
    return match + (values.size() == 1 ? " " + values.front() : " { " + join(values) + " }");
  }

  // Local and remote are seen from this machine, while nft speaks of source and destination, so
  // the direction decides which is which: a remote port is the destination port going out and the
  // source port coming in.
  std::string key(Field field) const {
    const std::string ip = v4() ? "ip" : "ip6";
    const std::string icmp = v4() ? "icmp" : "icmpv6";
    switch (field) {
      case Field::application:
      case Field::user:
        // Arriving packets carry no mark; inbound, the mark of the receiving socket identifies the service.
        return std::string(outbound() ? "meta" : "socket") + " mark " + hex(kServiceSocketMark);
      case Field::protocol:
        return "meta l4proto";
      case Field::localPort:
        return outbound() ? "th sport" : "th dport";
      case Field::remotePort:
        return outbound() ? "th dport" : "th sport";
      case Field::icmpType:
        return icmp + " type";
      case Field::icmpCode:
        return icmp + " code";
      case Field::localAddress:
        return ip + (outbound() ? " saddr" : " daddr");
      case Field::remoteAddress:
        return ip + (outbound() ? " daddr" : " saddr");
      case Field::loopback:
        return outbound() ? "oifname \"lo\"" : "iifname \"lo\"";
      case Field::localInterface:
        return outbound() ? "oifname" : "iifname";
    }
    return {};
  }

  Result<std::string> renderValue(const ConditionValue& value) const {
    // to_string promotes the byte to an integer, so 17 is written as "17" and not as a character.
    if (const auto* number = std::get_if<uint8_t>(&value)) {
      return std::to_string(*number);
    }
    if (const auto* number = std::get_if<uint16_t>(&value)) {
      return std::to_string(*number);
    }
    if (const auto* address = std::get_if<IpAddress>(&value)) {
      return renderAddress(*address, std::nullopt);
    }
    if (const auto* range = std::get_if<IpPrefix>(&value)) {
      return renderAddress(range->address, range->length);
    }
    if (const auto* tunnel = std::get_if<TunnelInterface>(&value)) {
      // Checked here as well, so that the quoted name holds even for callers that never ran
      // checkTunnel.
      if (auto valid = checkInterfaceName(tunnel->name); !valid) {
        return fail(std::move(valid.error()));
      }
      return "\"" + tunnel->name + "\"";
    }
    return fail("filter " + quoteText(_filter.displayName) + ": condition without a value");
  }

  Result<std::string> renderAddress(const IpAddress& address, std::optional<uint8_t> length) const {
    const uint8_t maxLength = v4() ? 32 : 128;
    // The key was chosen from the filter's family, so an address of the other family would not fit
    // it. A single address has no length and counts as 0 here; a length of 33 fails for IPv4.
    if (address.family() != _filter.family || length.value_or(0) > maxLength) {
      return fail("filter " + quoteText(_filter.displayName) + ": address " + quoteText(address.toString()) +
                  " does not fit the filter's family");
    }
    // A zone, as in fe80::1%eth0, is no part of the address a packet carries.
    std::string text = address.withoutZone().toString();
    return length ? text + "/" + std::to_string(*length) : text;
  }

  const Filter& _filter;
};

// A catch-all is a block filter without conditions; a block that names even one field does not
// count.
bool blocksFamily(std::span<const Filter> filters, Direction direction, IpFamily family) {
  return std::ranges::any_of(filters, [&](const Filter& filter) {
    return filter.direction == direction && filter.family == family && filter.action == Action::block &&
           filter.conditions.empty();
  });
}

Result<std::string> renderChain(std::span<const Filter> filters, Direction direction) {
  const std::string hook = direction == Direction::outbound ? "output" : "input";
  // Without the catch-all blocks (do-not-restrict) everything the filters do not name must pass.
  const bool dropByDefault =
      blocksFamily(filters, direction, IpFamily::v4) && blocksFamily(filters, direction, IpFamily::v6);
  std::string text = "  chain " + hook + " {\n    type filter hook " + hook + " priority filter; policy " +
                     (dropByDefault ? "drop" : "accept") + ";\n";
  if (direction == Direction::inbound) {
    // Filters authorise connections, not single packets: what answers a permitted connection passes.
    text += "    ct state established,related accept\n";
  }
  std::vector<const Filter*> ordered;
  for (const Filter& filter : filters) {
    if (filter.direction == direction) {
      ordered.push_back(&filter);
    }
  }
  // The highest weight decides first; equal weights keep the order they were added in.
  std::ranges::stable_sort(ordered, std::ranges::greater{}, [](const Filter* f) { return f->weight; });
  // The first matching accept or drop ends the chain, so line order carries the weights: 1, 9, 9
  // come out as 9, 9, 1.
  for (const Filter* filter : ordered) {
    auto rule = RuleRenderer(*filter).render();
    if (!rule) {
      return fail(std::move(rule.error()));
    }
    text += "    " + *rule + "\n";
  }
  return text + "  }\n";
}

}  // namespace

// The accepted set leaves out quotes, spaces, semicolons and newlines, which could end the quoted
// name or the rule, and the asterisk, which nft reads as a wildcard. "wg0" passes; an empty name
// or one of 16 bytes fails.
Result<> checkInterfaceName(std::string_view name) {
  const bool valid = !name.empty() && name.size() <= kMaxInterfaceName && name != "." && name != ".." &&
                     std::ranges::all_of(name, [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '_' || c == '.';
                     });
  if (!valid) {
    return fail("invalid interface name " + quoteText(name));
  }
  return {};
}

// The script only creates the table, so a caller that swaps rules must put a delete in front, as
// NftFilters::replace does. An empty list still gives ten lines; the fuzzer counts them, so a line
// added here changes its expected total.
Result<std::string> renderNftRuleset(std::span<const Filter> filters) {
  std::string text = "table inet " + std::string(kNftTableName) + " {\n  flags owner\n";
  for (Direction direction : {Direction::outbound, Direction::inbound}) {
    auto chain = renderChain(filters, direction);
    if (!chain) {
      return fail(std::move(chain.error()));
    }
    text += *chain;
  }
  return text + "}\n";
}

}  // namespace velmo::firewall
