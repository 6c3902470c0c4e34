// Every decoder of server handshake messages, and the reassembly of messages from record fragments.
#include <cstddef>
#include <cstdint>
#include <span>

#include "proxycore/tls/handshake_messages.hpp"

using namespace velmo::proxycore::tls;

// Runs the six message parsers over the whole input, then feeds the same bytes to one
// HandshakeAssembler in seven-byte pieces, the last possibly shorter, so messages get split across
// appends. Complete messages are drained after each append, and ServerHello and Certificate bodies
// are parsed again from there.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  (void)parseServerHello(input);
  (void)parseEncryptedExtensions(input);
  (void)parseCertificate(input);
  (void)parseCertificateVerify(input);
  (void)parseCertificateRequest(input);
  (void)parseKeyUpdate(input);

  HandshakeAssembler assembler;
  for (size_t offset = 0; offset < size; offset += 7) {
    if (!assembler.append(input.subspan(offset, std::min<size_t>(7, size - offset)))) break;
    while (auto message = assembler.next()) {
      if (message->type == HandshakeType::serverHello) (void)parseServerHello(message->body());
      if (message->type == HandshakeType::certificate) (void)parseCertificate(message->body());
    }
  }
  return 0;
}
