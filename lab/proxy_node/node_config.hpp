#pragma once
// What the lab's proxy node serves: a JSON file and command-line flags of the same meaning, flags winning.
//
//   {"listen": "10.7.0.1", "port": 443, "xhttpPort": 8443, "privateKey": "<base64url X25519>",
//    "shortIds": ["", "0123abcd"], "serverNames": ["www.example.com"], "target": "10.7.0.9:443",
//    "users": ["<uuid>"], "xhttpPath": "/xh", "xhttpMode": "auto", "xhttpHost": "",
//    "xhttpPaddingBytes": "100-1000"}
//
// "port" carries VLESS with the Vision flow on REALITY over TCP, "xhttpPort" VLESS without a flow over
// XHTTP on REALITY; 0 picks a free port. The same number for both serves both on that one port.
// Without "privateKey" the node makes a fresh key pair.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "lab/reality/reality_server_config.hpp"
#include "proxycore/vless/user_id.hpp"
#include "proxycore/xhttp/xhttp_settings.hpp"

namespace velmo::lab::proxy_node {

struct NodeConfig {
  std::string listen = "0.0.0.0";
  uint16_t port = 443;
  uint16_t xhttpPort = 0;
  std::optional<std::array<uint8_t, 32>> privateKey;
  std::vector<proxycore::reality::ShortId> shortIds;
  std::vector<std::string> serverNames;
  std::string target;  // "host:port" of the camouflage site, an IP address
  std::vector<proxycore::vless::UserId> users;
  std::string xhttpPath = "/xh";
  std::string xhttpMode = "auto";  // the modes the XHTTP inbound accepts, as the reference server's "mode"
  std::string xhttpHost;           // checked against :authority only when set
  proxycore::xhttp::Range xhttpPaddingBytes{100, 1000};
  uint32_t maxTimeDiffSeconds = 120;
};

[[nodiscard]] Result<NodeConfig> parseNodeConfig(std::string_view json);
// "--config FILE" reads a file first; then "--listen", "--port", "--xhttp-port", "--private-key",
// "--short-id" (repeatable), "--server-name" (repeatable), "--target", "--user" (repeatable),
// "--xhttp-path", "--xhttp-mode", "--xhttp-host", "--xhttp-padding-bytes" and "--max-time-diff" set or
// add to it.
[[nodiscard]] Result<NodeConfig> nodeConfigFromArguments(std::span<const std::string_view> arguments);

}  // namespace velmo::lab::proxy_node
