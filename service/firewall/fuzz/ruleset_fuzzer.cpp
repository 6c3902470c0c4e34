// Outside text reaches the nft script as the tunnel's interface name and the DNS server addresses.
// Whatever they hold, a script that renders must keep one rule per line and every quote paired, so no
// input can add, end or reshape a rule.
//
// Input: the interface name on the first line, one DNS server address per following line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "service/firewall/nftables_ruleset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
  velmo::firewall::RuleOptions options;
  std::getline(input, options.tunnel.name);
  for (std::string line; std::getline(input, line);) {
    if (auto address = velmo::IpAddress::parse(line)) {
      options.dnsServers.push_back(*address);
    }
  }
  auto filters = velmo::firewall::buildFilters(options);
  if (!filters) {
    return 0;
  }
  auto script = velmo::firewall::renderNftRuleset(*filters);
  if (!script) {
    return 0;
  }
  // table, flags, two chain headers of two lines, ct state, one line per filter, three closing braces.
  const size_t expectedLines = 2 + 4 + 1 + filters->size() + 3;
  size_t lines = 0;
  std::istringstream rendered(*script);
  for (std::string line; std::getline(rendered, line); ++lines) {
    size_t quotes = 0;
    for (char c : line) {
      quotes += c == '"';
      if (c == ';' && line.find("type filter hook") == std::string::npos) {
        std::abort();  // a statement separator inside a rule
      }
    }
    if (quotes % 2 != 0) {
      std::abort();
    }
  }
  if (lines != expectedLines) {
    std::abort();
  }
  return 0;
}
