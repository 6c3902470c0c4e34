// Holds the kill switch for the netns tests, so that traffic can be tried from other processes while
// the one that owns the table stays alive (or is killed).
//
//   firewall_hold --tunnel NAME [--index N] [--dns ADDRESS]... [--no-local-networks] [--do-not-restrict]
//
// Reads commands from standard input, one per line, and answers each with "ok" or "error: <text>":
//   enable    EnableFirewall with the options above
//   replace   ReplaceFirewall with the tunnel and DNS servers above, in place of the rules in force
//   block [ADDRESS]...   BlockFirewall, the addresses permitted
//   disable   DisableFirewall
//   spawn     starts "sleep 600" as a child, as a service may start helpers; answers "ok <pid>"
// Exits at the end of its input.

#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/ip.hpp"
#include "service/firewall/firewall.hpp"

namespace {

struct Options {
  velmo::TunnelInterface tunnel;
  std::vector<velmo::IpAddress> dnsServers;
  bool permitLocalNetworks = true;
  bool doNotRestrict = false;
};

int usage(std::string_view problem) {
  std::cerr << "firewall_hold: " << problem << "\n";
  return 2;
}

void answer(const velmo::Result<>& result) {
  std::cout << (result ? "ok" : "error: " + result.error().text()) << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--tunnel" && hasValue) {
      options.tunnel.name = args[++i];
    } else if (args[i] == "--index" && hasValue) {
      options.tunnel.index = static_cast<uint32_t>(std::strtoul(std::string(args[++i]).c_str(), nullptr, 10));
    } else if (args[i] == "--dns" && hasValue) {
      auto address = velmo::IpAddress::parse(args[++i]);
      if (!address) {
        return usage(address.error().text());
      }
      options.dnsServers.push_back(*address);
    } else if (args[i] == "--no-local-networks") {
      options.permitLocalNetworks = false;
    } else if (args[i] == "--do-not-restrict") {
      options.doNotRestrict = true;
    } else {
      return usage("unknown argument " + std::string(args[i]));
    }
  }
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "enable") {
      answer(velmo::firewall::EnableFirewall(options.tunnel, options.doNotRestrict, options.dnsServers,
                                             options.permitLocalNetworks));
    } else if (command == "replace") {
      answer(velmo::firewall::ReplaceFirewall(options.tunnel, options.dnsServers, {}));
    } else if (command.starts_with("block")) {
      std::vector<velmo::IpAddress> permitted;
      std::istringstream words(command.substr(5));
      for (std::string word; words >> word;) {
        if (auto address = velmo::IpAddress::parse(word)) permitted.push_back(*address);
      }
      answer(velmo::firewall::BlockFirewall(permitted));
    } else if (command == "disable") {
      answer(velmo::firewall::DisableFirewall());
    } else if (command == "spawn") {
      pid_t child = 0;
      char sleep[] = "sleep";
      char seconds[] = "600";
      char* childArgs[] = {sleep, seconds, nullptr};
      const int error = posix_spawnp(&child, "sleep", nullptr, nullptr, childArgs, environ);
      std::cout << (error == 0 ? "ok " + std::to_string(child) : "error: posix_spawnp") << std::endl;
    } else {
      std::cout << "error: unknown command" << std::endl;
    }
  }
  return 0;
}
