#pragma once
// Helpers shared by the TLS unit tests: an authenticator that trusts nothing, and the first ClientHello
// record a fresh connection sends.

#include <memory>
#include <string>
#include <vector>

#include "proxycore/tls/client_connection.hpp"

namespace velmo::proxycore::testing {

class RefusingAuthenticator final : public tls::HandshakeAuthenticator {
 public:
  Result<PkeyPtr> verifyCertificate(std::span<const std::vector<uint8_t>>) override {
    return fail("test authenticator trusts no certificate");
  }
  bool acceptsSignatureScheme(uint16_t) const override { return false; }
};

[[nodiscard]] inline tls::ClientOptions refusingOptions(std::string serverName = "example.com") {
  tls::ClientOptions options;
  options.serverName = std::move(serverName);
  options.authenticator = std::make_shared<RefusingAuthenticator>();
  return options;
}

// The bytes of the first flight (the ClientHello record) of a started connection.
[[nodiscard]] inline std::vector<uint8_t> firstFlight(tls::ClientConnection& connection) {
  auto started = connection.start();
  if (!started) return {};
  return connection.takeOutput();
}

}  // namespace velmo::proxycore::testing
