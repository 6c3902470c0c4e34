#pragma once
// Decoders for the handshake messages a TLS 1.3 server sends, and the reassembly of handshake messages
// from records. They check structure only (a failure is a decode_error); what a value means for the
// handshake is checked by the client state machine.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "proxycore/tls/constants.hpp"

namespace velmo::proxycore::tls {

struct ServerHello {
  bool isHelloRetryRequest = false;
  std::array<uint8_t, 32> random{};
  std::vector<uint8_t> sessionId;
  uint16_t cipherSuite = 0;
  uint8_t compressionMethod = 0;
  std::optional<uint16_t> selectedVersion;
  std::optional<uint16_t>
      keyShareGroup;                  // ServerHello: the share's group; HelloRetryRequest: the asked group
  std::vector<uint8_t> keyShareData;  // ServerHello only
  std::vector<uint8_t> cookie;        // HelloRetryRequest only
  std::vector<uint16_t> extensionTypes;
};

struct EncryptedExtensions {
  std::string alpn;  // empty when none was selected
  bool applicationSettings = false;
  std::vector<uint16_t> extensionTypes;
};

struct CertificateMessage {
  std::vector<uint8_t> requestContext;
  std::vector<std::vector<uint8_t>> certificates;  // DER, leaf first
};

struct CertificateVerify {
  uint16_t scheme = 0;
  std::vector<uint8_t> signature;
};

struct CertificateRequest {
  std::vector<uint8_t> requestContext;
};

// Each takes the message body, without the 4-byte handshake header.
[[nodiscard]] Result<ServerHello> parseServerHello(std::span<const uint8_t> body);
[[nodiscard]] Result<EncryptedExtensions> parseEncryptedExtensions(std::span<const uint8_t> body);
[[nodiscard]] Result<CertificateMessage> parseCertificate(std::span<const uint8_t> body);
[[nodiscard]] Result<CertificateVerify> parseCertificateVerify(std::span<const uint8_t> body);
[[nodiscard]] Result<CertificateRequest> parseCertificateRequest(std::span<const uint8_t> body);
// True when the peer asks for our KeyUpdate in return.
[[nodiscard]] Result<bool> parseKeyUpdate(std::span<const uint8_t> body);

struct HandshakeMessage {
  HandshakeType type;
  std::vector<uint8_t> bytes;  // header included: this is what goes into the transcript

  [[nodiscard]] std::span<const uint8_t> body() const { return std::span(bytes).subspan(4); }
};

// Joins handshake records into messages: one record may hold several messages, and one message may span
// several records.
class HandshakeAssembler {
 public:
  static constexpr size_t kMaxMessageSize = 128 * 1024;

  [[nodiscard]] Result<> append(std::span<const uint8_t> recordContent);
  [[nodiscard]] std::optional<HandshakeMessage> next();
  // A key change must fall on a message boundary.
  [[nodiscard]] bool empty() const noexcept { return _buffer.empty(); }

 private:
  std::vector<uint8_t> _buffer;
};

}  // namespace velmo::proxycore::tls
