#pragma once
// The client side of REALITY as a TLS handshake authenticator: seals the session id of the first
// ClientHello with the auth key shared with the server, and accepts only the server's temporary Ed25519
// certificate whose signature is the HMAC of its key under that auth key. A server that answers with any
// other certificate did not recognise us (it relays to its camouflage site), so the handshake fails before
// a byte of the user's traffic is sent.

#include <chrono>
#include <functional>
#include <optional>

#include "proxycore/reality/reality_crypto.hpp"
#include "proxycore/tls/handshake_authenticator.hpp"
#include "proxycore/tls/web_pki_authenticator.hpp"

namespace velmo::proxycore::reality {

// Servers built from current sources refuse clients older than 26.3.27 unless configured otherwise.
inline constexpr std::array<uint8_t, 3> kClientVersion{26, 7, 28};

struct RealityClientSettings {
  std::array<uint8_t, 32> serverPublicKey{};
  ShortId shortId{};
  // A certificate not bound to our session means the node took us for a stranger and its camouflage site
  // answers. A chain valid for `serverName` (against the PEM file `webPkiCaFile`, or the system's store
  // when empty) is that real site: the handshake completes, as a browser's would, and is refused after;
  // any other chain fails the handshake.
  std::string serverName;
  std::string webPkiCaFile;
  // Seconds since the Unix epoch; injectable so tests can skew the clock.
  std::function<uint32_t()> unixTime = [] {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  };
};

// Holds the auth key of one handshake, so each connection needs its own instance.
class RealityAuthenticator final : public tls::HandshakeAuthenticator {
 public:
  explicit RealityAuthenticator(RealityClientSettings settings) : _settings(std::move(settings)) {}

  [[nodiscard]] bool sealsSessionId() const override { return true; }
  [[nodiscard]] Result<> sealClientHello(const tls::ClientHelloToSeal& hello) override;
  [[nodiscard]] Result<PkeyPtr> verifyCertificate(std::span<const std::vector<uint8_t>> chain) override;
  // The temporary certificate signs with Ed25519, which the Chrome hello does not offer; the camouflage
  // site signs as any Web PKI server does.
  [[nodiscard]] bool acceptsSignatureScheme(uint16_t scheme) const override;
  [[nodiscard]] std::optional<Error> refusalAfterHandshake() const override { return _camouflage; }

 private:
  [[nodiscard]] Result<PkeyPtr> verifyBinding(std::span<const std::vector<uint8_t>> chain) const;

  RealityClientSettings _settings;
  std::optional<AuthKey> _authKey;
  std::shared_ptr<tls::WebPkiAuthenticator> _webPki;  // set when the camouflage site's chain verified
  std::optional<Error> _camouflage;
};

}  // namespace velmo::proxycore::reality
