// Arbitrary client records after an authorised ClientHello: the lab server's record reading must fail
// cleanly on anything it cannot use.
#include <cstddef>
#include <cstdint>

#include "lab/reality/reality_authorization.hpp"
#include "lab/reality/server_connection.hpp"
#include "proxycore/reality/reality_authenticator.hpp"
#include "proxycore/tls/client_connection.hpp"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lab::reality::RealityServerConfig config;
  config.privateKey.fill(0x21);
  config.serverNames = {"fuzz.example"};
  config.shortIds = {{}};
  proxycore::PkeyPtr key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, config.privateKey.data(), 32));
  proxycore::reality::RealityClientSettings settings;
  size_t length = 32;
  EVP_PKEY_get_raw_public_key(key.get(), settings.serverPublicKey.data(), &length);

  proxycore::tls::ClientOptions options;
  options.serverName = "fuzz.example";
  options.authenticator = std::make_shared<proxycore::reality::RealityAuthenticator>(settings);
  proxycore::tls::ClientConnection client(std::move(options));
  if (!client.start()) return 0;
  const auto flight = client.takeOutput();
  auto hello = lab::reality::parseClientHello(std::span(flight).subspan(5));
  if (!hello) return 0;
  auto authKey = lab::reality::authorize(config, *hello);
  if (!authKey) return 0;
  auto server = lab::reality::ServerConnection::accept(config, *hello, *authKey);
  if (!server) return 0;
  (*server)->receive({data, size});
  for (;;) {
    auto processed = (*server)->processRecord();
    if (!processed || !*processed) break;
  }
  return 0;
}
