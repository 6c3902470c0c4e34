#pragma once
// Settings of the lab's REALITY server, in the reference server's terms.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "proxycore/reality/reality_crypto.hpp"

namespace velmo::lab::reality {

struct RealityServerConfig {
  std::array<uint8_t, 32> privateKey{};  // X25519
  std::vector<std::string> serverNames;
  std::vector<proxycore::reality::ShortId> shortIds;
  std::array<uint8_t, 3> minClientVersion{26, 3, 27};  // the reference's default
  uint32_t maxTimeDiffSeconds = 0;                     // 0: no clock check
  boost::asio::ip::tcp::endpoint target;               // where unrecognised clients are relayed
  bool preferHybrid = true;  // answer X25519MLKEM768 when offered, as large targets do
  uint16_t cipherSuite = 0x1301;
  // false: the certificate keeps its real Ed25519 self-signature instead of the HMAC, as a server that
  // copies REALITY's handshake without the auth key would send it (tests of the client's refusal).
  bool hmacSignedCertificate = true;
  // Sends the certificate as a brotli CompressedCertificate, as real sites answer a hello that offers it.
  bool compressCertificate = false;
  std::function<uint32_t()> unixTime = [] {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  };
};

}  // namespace velmo::lab::reality
