#pragma once
// Bodies of the two start routes, as decoded; every check of their content happens in the engine.
#include <cstdint>
#include <string>

namespace velmo::cmd {

struct WgRequest {
  std::string privateKey;
  std::string peerPublicKey;
  std::string presharedKey;
  std::string endpoint;
  std::string addressV4;
  std::string addressV6;
  std::string dns;
  int64_t mtu = 0;
  std::string nodeCode;
  std::string obfuscation;

  bool operator==(const WgRequest&) const = default;
};

struct XrayRequest {
  std::string uuid;
  std::string endpoint;
  std::string publicKey;
  std::string shortId;
  std::string sni;
  std::string flow;
  std::string fingerprint;
  std::string nodeCode;
  std::string network;
  std::string xhttpPath;
  std::string probeUrl;

  bool operator==(const XrayRequest&) const = default;
};

}  // namespace velmo::cmd
