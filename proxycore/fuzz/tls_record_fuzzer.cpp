// Feeds arbitrary server bytes to a started client connection, in pieces, the way a socket delivers them.
// The session id is zero, so inputs can echo it and reach ServerHello, HelloRetryRequest and key-share
// handling; nothing may crash, hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <span>

#include "proxycore/tls/client_connection.hpp"

namespace {

using namespace velmo::proxycore;

class FuzzAuthenticator final : public tls::HandshakeAuthenticator {
 public:
  velmo::Result<> sealClientHello(const tls::ClientHelloToSeal& hello) override {
    std::fill(hello.sessionId.begin(), hello.sessionId.end(), 0);
    return {};
  }
  velmo::Result<PkeyPtr> verifyCertificate(std::span<const std::vector<uint8_t>>) override {
    return velmo::fail("fuzz authenticator trusts nothing");
  }
  bool acceptsSignatureScheme(uint16_t) const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tls::ClientOptions options;
  options.serverName = "fuzz.example";
  options.authenticator = std::make_shared<FuzzAuthenticator>();
  tls::ClientConnection connection(std::move(options));
  if (!connection.start()) return 0;
  (void)connection.takeOutput();
  // The first byte chooses the delivery chunk size, so record reassembly gets exercised too.
  const size_t chunk = size > 0 ? size_t{data[0]} + 1 : 1;
  std::span<const uint8_t> input(data, size);
  if (!input.empty()) input = input.subspan(1);
  while (!input.empty()) {
    const auto piece = input.first(std::min(chunk, input.size()));
    input = input.subspan(piece.size());
    connection.receive(piece);
    for (;;) {
      auto processed = connection.processRecord();
      if (!processed) return 0;
      if (!*processed) break;
    }
    (void)connection.takeOutput();
  }
  return 0;
}
