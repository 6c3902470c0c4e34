#pragma once
// Ordinary server authentication: the chain must lead to a trust anchor and the leaf must name the server.

#include <memory>
#include <string>

#include "proxycore/tls/handshake_authenticator.hpp"

namespace velmo::proxycore::tls {

class WebPkiAuthenticator final : public HandshakeAuthenticator {
 public:
  // `caFile`: a PEM file of trust anchors; empty uses the operating system's (system_trust.hpp). `serverName`
  // is a DNS name or an IP address literal.
  [[nodiscard]] static Result<std::shared_ptr<WebPkiAuthenticator>> create(std::string serverName,
                                                                           const std::string& caFile);

  [[nodiscard]] Result<PkeyPtr> verifyCertificate(std::span<const std::vector<uint8_t>> chain) override;
  [[nodiscard]] bool acceptsSignatureScheme(uint16_t scheme) const override;

 private:
  WebPkiAuthenticator(std::string serverName, X509StorePtr store)
      : _serverName(std::move(serverName)), _store(std::move(store)) {}

  std::string _serverName;
  X509StorePtr _store;
};

}  // namespace velmo::proxycore::tls
