#pragma once
// The server's reading of a ClientHello: just what REALITY's authorisation and our TLS 1.3 server need.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace velmo::lab::reality {

struct ClientKeyShare {
  uint16_t group = 0;
  std::vector<uint8_t> data;
};

struct ParsedClientHello {
  std::vector<uint8_t> message;  // the whole handshake message as received
  std::array<uint8_t, 32> random{};
  std::vector<uint8_t> sessionId;
  size_t sessionIdOffset = 0;  // of the session id bytes inside `message`
  std::vector<uint16_t> cipherSuites;
  std::string serverName;
  bool offersTls13 = false;
  std::vector<ClientKeyShare> keyShares;
};

// `message` is one complete handshake message, header included.
[[nodiscard]] Result<ParsedClientHello> parseClientHello(std::span<const uint8_t> message);

}  // namespace velmo::lab::reality
