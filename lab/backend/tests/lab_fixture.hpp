#pragma once
// A fresh state directory per test, the admin command line on it, and a node definition to add.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lab/backend/command_line.hpp"
#include "lab/backend/json_body.hpp"
#include "tests/support/temp_dir.hpp"

namespace velmo::lab::testing {

using TemporaryDirectory = test_support::TempDir;

struct CommandResult {
  int status;
  std::string out;
  std::string err;
};

// Runs an admin command on the directory, in process.
inline CommandResult admin(const std::filesystem::path& stateDir, std::vector<std::string> args) {
  args.insert(args.begin() + 1, {"--state", stateDir.string()});
  std::ostringstream out, err;
  int status = runCommandLine(args, out, err);
  return {status, out.str(), err.str()};
}

// The first line of the output of a command that must succeed.
inline std::string adminLine(const std::filesystem::path& stateDir, std::vector<std::string> args) {
  auto result = admin(stateDir, std::move(args));
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out.substr(0, result.out.find('\n'));
}

// A node with every transport; "params" deliberately not in AmneziaWG order.
inline Json sampleNode(const std::string& code) {
  return Json::parse(R"({
    "code": ")" + code +
                     R"(", "displayName": "Frankfurt", "countryCode": "DE", "city": "Frankfurt",
    "loadPercent": 12, "tier": 1, "spare": 80,
    "probeUrl": "https://127.0.0.1:1/v1/probe", "exitIpv4": "203.0.113.7", "exitAddresses": ["127.0.0.2"],
    "wireguard": {"endpoint": "192.0.2.1:51820", "publicKey": "wgKEYwgKEYwgKEYwgKEYwgKEYwgKEYwgKEYwgKEY0A="},
    "amneziawg": {"endpoint": "192.0.2.1:51821", "publicKey": "awgKEYawgKEYawgKEYawgKEYawgKEYawgKEYawg0A=",
                  "mtu": 1380, "addressBase": {"ipv4": "10.8.0.0", "ipv6": "fd00:8::"},
                  "params": {"i1": "<b 0x0a0b><r 16>", "h1": "100-200", "s1": 15, "jmax": 70, "jc": 4, "jmin": 40}},
    "xray": {"endpoint": "192.0.2.1:443", "publicKey": "realityKey", "shortId": "6ba85179e30d4fc2",
             "sni": "www.example.com", "xhttp": {"path": "/xh"}}
  })");
}

inline void addNode(const std::filesystem::path& stateDir, const Json& node) {
  auto file = stateDir / ("node-" + node["code"].get<std::string>() + ".json");
  std::ofstream(file) << node.dump();
  auto result = admin(stateDir, {"add-node", "--file", file.string()});
  ASSERT_EQ(result.status, 0) << result.err;
}

}  // namespace velmo::lab::testing
