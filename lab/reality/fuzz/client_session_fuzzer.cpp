// A hostile server after a real handshake: our client and the lab server complete a REALITY handshake in
// memory, then the server seals records of any inner type and content the input describes
// ([type][length u16][content]...). The client's handling of encrypted post-handshake records (key
// updates, tickets, alerts, padding, data) must end in data or a clean error, never a crash. The handshake
// runs once per process; each input gets a copy of both established ends, identical to a fresh handshake's
// state but without its hybrid key exchange.
#include <cstddef>
#include <cstdint>

#include "lab/reality/tests/in_memory_session.hpp"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto established = lab::reality::testing::establishInMemory();
  if (!established) __builtin_trap();  // the in-memory handshake itself must always work
  auto session = lab::reality::testing::copyInMemory(*established);
  if (!session) __builtin_trap();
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
