// Arbitrary client records after an authorised ClientHello: the lab server's record reading must fail
// cleanly on anything it cannot use. The hello and the server's flight are made once per process; each
// input goes to a copy of the server as it stands waiting for the client's Finished.
#include <cstddef>
#include <cstdint>

#include "lab/reality/reality_authorization.hpp"
#include "lab/reality/server_connection.hpp"
#include "proxycore/reality/reality_authenticator.hpp"
#include "proxycore/tls/client_connection.hpp"

using namespace velmo;

namespace {

std::unique_ptr<lab::reality::ServerConnection> acceptedServer() {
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
  if (!client.start()) return nullptr;
  const auto flight = client.takeOutput();
  auto hello = lab::reality::parseClientHello(std::span(flight).subspan(5));
  if (!hello) return nullptr;
  auto authKey = lab::reality::authorize(config, *hello);
  if (!authKey) return nullptr;
  auto server = lab::reality::ServerConnection::accept(config, *hello, *authKey);
  if (!server) return nullptr;
  return std::move(*server);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::unique_ptr<lab::reality::ServerConnection> accepted = acceptedServer();
  if (!accepted) __builtin_trap();  // an authorised hello must always be accepted
  lab::reality::ServerConnection server(*accepted);
  server.receive({data, size});
  for (;;) {
    auto processed = server.processRecord();
    if (!processed || !*processed) break;
  }
  return 0;
}
