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

namespace velmo::proxycore::reality {

// Servers built from current sources refuse clients older than 26.3.27 unless configured otherwise.
inline constexpr std::array<uint8_t, 3> kClientVersion{26, 7, 28};

struct RealityClientSettings {
  std::array<uint8_t, 32> serverPublicKey{};
  ShortId shortId{};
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
  // The temporary certificate signs with Ed25519, which the Chrome hello does not offer.
  [[nodiscard]] bool acceptsSignatureScheme(uint16_t scheme) const override;

 private:
  RealityClientSettings _settings;
  std::optional<AuthKey> _authKey;
};

}  // namespace velmo::proxycore::reality
