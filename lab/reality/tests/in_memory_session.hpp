/*
 * Plays both sides of a handshake by hand: output taken from one connection is fed to the other as
 * input, with no event loop between them. Both configurations are built from one fixed private
 * key, so the two ends agree, and the first step that fails yields nullopt. An established pair
 * can then be duplicated, and the caller owns both ends of whichever session it gets.
 */
#pragma once
// Our REALITY client and the lab server completing a handshake in memory, for tests and fuzz harnesses
// that need an established session without sockets.

#include <memory>
#include <optional>

#include "lab/reality/reality_authorization.hpp"
#include "lab/reality/server_connection.hpp"
#include "proxycore/reality/reality_authenticator.hpp"
#include "proxycore/tls/client_connection.hpp"

namespace velmo::lab::reality::testing {

struct InMemorySession {
  std::unique_ptr<proxycore::tls::ClientConnection> client;
  std::unique_ptr<ServerConnection> server;
};

inline std::optional<InMemorySession> establishInMemory() {
  RealityServerConfig config;
  config.privateKey.fill(0x21);
  config.serverNames = {"memory.example"};
  config.shortIds = {{}};
  // The public key is derived from the server's own private bytes, so the key the client expects
  // matches this server.
  proxycore::PkeyPtr key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, config.privateKey.data(), 32));
  proxycore::reality::RealityClientSettings settings;
  size_t length = 32;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), settings.serverPublicKey.data(), &length) != 1) {
    return std::nullopt;
  }
  proxycore::tls::ClientOptions options;
  options.serverName = "memory.example";
  options.authenticator = std::make_shared<proxycore::reality::RealityAuthenticator>(settings);
  InMemorySession session;
  session.client = std::make_unique<proxycore::tls::ClientConnection>(std::move(options));
  if (!session.client->start()) return std::nullopt;
  const auto flight = session.client->takeOutput();
  // Skips the 5-byte TLS record header, because the parser takes the handshake message itself;
  // this relies on the hello filling one record.
  auto hello = parseClientHello(std::span(flight).subspan(5));
  if (!hello) return std::nullopt;
  auto authKey = authorize(config, *hello);
  if (!authKey) return std::nullopt;
  auto server = ServerConnection::accept(config, *hello, *authKey);
  if (!server) return std::nullopt;
  session.server = std::move(*server);
  session.client->receive(session.server->takeOutput());
  // An error ends the attempt, true means a record was handled, and false means more input is
  // needed.
  for (;;) {
    auto processed = session.client->processRecord();
    if (!processed) return std::nullopt;
    if (!*processed) break;
  }
  if (!session.client->handshakeComplete()) return std::nullopt;
  // The client's closing handshake messages were queued while it processed the server's flight;
  // the server is established only after reading them.
  session.server->receive(session.client->takeOutput());
  for (;;) {
    auto processed = session.server->processRecord();
    if (!processed) return std::nullopt;
    if (!*processed) break;
  }
  if (!session.server->established()) return std::nullopt;
  return session;
}

// Both ends copied, to carry on independently of `session`: harnesses pay for the hybrid handshake once
// per process instead of once per input.
inline std::optional<InMemorySession> copyInMemory(const InMemorySession& session) {
  auto client = session.client->copyConnected();
  if (!client) return std::nullopt;
  return InMemorySession{std::make_unique<proxycore::tls::ClientConnection>(std::move(*client)),
                         std::make_unique<ServerConnection>(*session.server)};
}

}  // namespace velmo::lab::reality::testing
