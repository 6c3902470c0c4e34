// A hostile server after a real handshake: our client and the lab server complete a REALITY handshake in
// memory, then the server seals records of any inner type and content the input describes
// ([type][length u16][content]...). The client's handling of encrypted post-handshake records (key
// updates, tickets, alerts, padding, data) must end in data or a clean error, never a crash.
#include <cstddef>
#include <cstdint>

#include "lab/reality/reality_authorization.hpp"
#include "lab/reality/server_connection.hpp"
#include "proxycore/reality/reality_authenticator.hpp"
#include "proxycore/tls/client_connection.hpp"

using namespace velmo;

namespace {

struct Session {
  std::unique_ptr<proxycore::tls::ClientConnection> client;
  std::unique_ptr<lab::reality::ServerConnection> server;
};

std::optional<Session> handshake() {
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
  Session session;
  session.client = std::make_unique<proxycore::tls::ClientConnection>(std::move(options));
  if (!session.client->start()) return std::nullopt;
  const auto flight = session.client->takeOutput();
  auto hello = lab::reality::parseClientHello(std::span(flight).subspan(5));
  if (!hello) return std::nullopt;
  auto authKey = lab::reality::authorize(config, *hello);
  if (!authKey) return std::nullopt;
  auto server = lab::reality::ServerConnection::accept(config, *hello, *authKey);
  if (!server) return std::nullopt;
  session.server = std::move(*server);
  session.client->receive(session.server->takeOutput());
  for (;;) {
    auto processed = session.client->processRecord();
    if (!processed) return std::nullopt;
    if (!*processed) break;
  }
  if (!session.client->handshakeComplete()) return std::nullopt;
  return session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto session = handshake();
  if (!session) __builtin_trap();  // the in-memory handshake itself must always work
  std::span<const uint8_t> input(data, size);
  while (input.size() >= 3) {
    const auto type = static_cast<proxycore::tls::ContentType>(input[0]);
    const size_t length = std::min<size_t>((size_t{input[1]} << 8) | input[2], input.size() - 3);
    if (length > proxycore::tls::kMaxPlaintext) break;
    if (!session->server->sealRecord(type, input.subspan(3, length))) break;
    input = input.subspan(3 + length);
  }
  session->client->receive(session->server->takeOutput());
  for (;;) {
    auto processed = session->client->processRecord();
    if (!processed || !*processed) break;
    std::array<uint8_t, 4096> sink;
    while (session->client->readApplicationData(sink) > 0) {
    }
  }
  return 0;
}
