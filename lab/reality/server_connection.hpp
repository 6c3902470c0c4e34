#pragma once
// The lab's TLS 1.3 server for an authorised REALITY client, without I/O. OpenSSL's server cannot be
// used here: REALITY signs CertificateVerify with Ed25519 although the Chrome hello does not offer it.
// It answers X25519MLKEM768 (ML-KEM encapsulation to the client's key) or X25519, sends the temporary
// certificate, and after the handshake carries application data like any TLS 1.3 server.

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lab/reality/client_hello_parser.hpp"
#include "lab/reality/reality_server_config.hpp"
#include "proxycore/tls/key_schedule.hpp"
#include "proxycore/tls/plaintext_buffer.hpp"
#include "proxycore/tls/record_protection.hpp"

namespace velmo::lab::reality {

class ServerConnection {
 public:
  // Builds the whole server flight for `hello`; take it with takeOutput().
  [[nodiscard]] static Result<std::unique_ptr<ServerConnection>> accept(
      const RealityServerConfig& config, const ParsedClientHello& hello,
      const proxycore::reality::AuthKey& authKey);

  // A copy carries on from the same state with cipher contexts of its own: a harness runs many inputs
  // against one handshake this way.
  ServerConnection(const ServerConnection&) = default;

  void receive(std::span<const uint8_t> bytes);
  [[nodiscard]] Result<bool> processRecord();  // true when a record was consumed
  [[nodiscard]] std::vector<uint8_t> takeOutput();
  // The same into `out`, whose old storage then takes the next records: a long transfer reuses two buffers.
  void swapOutput(std::vector<uint8_t>& out);
  [[nodiscard]] bool established() const noexcept { return _established; }
  [[nodiscard]] bool peerClosed() const noexcept { return _peerClosed; }
  // The description of the alert that closed the client's side, if it sent one.
  [[nodiscard]] std::optional<uint8_t> receivedAlert() const noexcept { return _receivedAlert; }
  [[nodiscard]] uint16_t group() const noexcept { return _group; }
  [[nodiscard]] size_t readApplicationData(std::span<uint8_t> out);
  [[nodiscard]] size_t applicationDataAvailable() const noexcept { return _plaintext.available(); }
  [[nodiscard]] Result<> writeApplicationData(std::span<const uint8_t> data);
  void close();
  // Seals any record under the current sending keys; lets harnesses send what a hostile server would.
  [[nodiscard]] Result<> sealRecord(proxycore::tls::ContentType innerType, std::span<const uint8_t> content) {
    return seal(innerType, content);
  }

 private:
  explicit ServerConnection(const proxycore::tls::CipherSuite& suite) : _suite(suite), _keys(suite) {}
  [[nodiscard]] std::vector<uint8_t> transcriptHash() const;
  [[nodiscard]] Result<> seal(proxycore::tls::ContentType type, std::span<const uint8_t> content);
  [[nodiscard]] Result<> handleFinished(std::span<const uint8_t> content);

  const proxycore::tls::CipherSuite& _suite;
  proxycore::tls::KeySchedule _keys;
  uint16_t _group = 0;
  std::vector<uint8_t> _transcript;
  std::optional<proxycore::tls::RecordProtection> _read, _write;
  bool _established = false;
  bool _peerClosed = false;
  std::optional<uint8_t> _receivedAlert;
  std::vector<uint8_t> _input, _output;
  proxycore::tls::PlaintextBuffer _plaintext;
  // The consumed prefix, dropped lazily: erasing the front on every record moves the rest each time.
  size_t _inputRead = 0;
};

}  // namespace velmo::lab::reality
