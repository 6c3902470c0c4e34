#pragma once
// A TLS 1.3 client connection without I/O: bytes from the socket go in through receive(), records are
// processed one at a time, and bytes to send come out of takeOutput(). Processing one record per call,
// with no read-ahead decryption, lets a caller hand the still-encrypted rest of the input to another
// layer (XTLS Vision's switch to direct copy needs exactly that).
//
// Any error is fatal for the connection: the alert for the server is queued in the output, and every
// later call fails.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "proxycore/tls/client_hello.hpp"
#include "proxycore/tls/handshake_authenticator.hpp"
#include "proxycore/tls/handshake_messages.hpp"
#include "proxycore/tls/key_schedule.hpp"
#include "proxycore/tls/key_share.hpp"
#include "proxycore/tls/plaintext_buffer.hpp"
#include "proxycore/tls/record_protection.hpp"

namespace velmo::proxycore::tls {

struct ClientOptions {
  std::string serverName;  // SNI (left out for an IP address) and the name the authenticator checks
  Fingerprint fingerprint = Fingerprint::chrome;
  std::vector<std::string> alpn{"h2", "http/1.1"};
  std::shared_ptr<HandshakeAuthenticator> authenticator;
};

struct NegotiatedSession {
  uint16_t cipherSuite = 0;
  uint16_t group = 0;
  std::string alpn;
  bool helloRetried = false;
};

class ClientConnection {
 public:
  explicit ClientConnection(ClientOptions options);
  ClientConnection(ClientConnection&&) noexcept;
  ~ClientConnection();

  // A connection past its handshake, copied: it carries on from the same keys, sequence numbers and
  // buffered bytes with cipher contexts of its own, so a harness can run many inputs against one
  // handshake. Mid-handshake there are private key shares, which are never copied.
  [[nodiscard]] Result<ClientConnection> copyConnected() const;

  // Builds and queues the ClientHello.
  [[nodiscard]] Result<> start();
  void receive(std::span<const uint8_t> bytes);
  // Handles at most one complete record: true when one was consumed, false when more input is needed.
  [[nodiscard]] Result<bool> processRecord();

  [[nodiscard]] bool hasOutput() const noexcept { return !_output.empty(); }
  [[nodiscard]] std::vector<uint8_t> takeOutput();
  [[nodiscard]] size_t readApplicationData(std::span<uint8_t> out);
  [[nodiscard]] size_t applicationDataAvailable() const noexcept { return _plaintext.available(); }

  [[nodiscard]] Result<> writeApplicationData(std::span<const uint8_t> data);
  // Sends KeyUpdate and moves to the next sending key; `requestPeer` asks the server to do the same.
  [[nodiscard]] Result<> updateKeys(bool requestPeer);
  // Queues close_notify; nothing can be written afterwards.
  void close();

  [[nodiscard]] bool handshakeComplete() const noexcept { return _state == State::connected; }
  [[nodiscard]] bool peerClosed() const noexcept { return _peerClosed; }
  [[nodiscard]] bool failed() const noexcept { return _state == State::failed; }
  [[nodiscard]] const NegotiatedSession& session() const noexcept { return _session; }
  // After the handshake: why the authenticated server must not get traffic, if it must not.
  [[nodiscard]] std::optional<Error> refusal() const {
    return _options.authenticator->refusalAfterHandshake();
  }
  // Received bytes not yet processed as records; still encrypted.
  [[nodiscard]] std::span<const uint8_t> unprocessedInput() const noexcept;

  // XTLS Vision's switch to direct copy. Reading: returns the decrypted data not yet read followed by the
  // received bytes not yet decrypted (both belong to the inner stream from here on), and refuses any
  // further record processing. Writing: refuses any further record, since the peer would take outer TLS
  // bytes for inner data; not even close_notify is sent afterwards.
  [[nodiscard]] std::vector<uint8_t> detachReading();
  void detachWriting();

 private:
  ClientConnection(const ClientConnection& connected);

  enum class State {
    idle,
    waitServerHello,
    waitEncryptedExtensions,
    waitCertificateOrRequest,
    waitCertificate,
    waitCertificateVerify,
    waitFinished,
    connected,
    failed,
  };

  [[nodiscard]] Result<bool> processRecordUnchecked();
  [[nodiscard]] Result<> handleHandshakeContent(std::span<const uint8_t> content);
  [[nodiscard]] Result<> handleMessage(const HandshakeMessage& message);
  [[nodiscard]] Result<> handleAlert(std::span<const uint8_t> content);
  [[nodiscard]] Result<> handleServerHello(const HandshakeMessage& message);
  [[nodiscard]] Result<> handleHelloRetryRequest(const HandshakeMessage& message, const ServerHello& hello);
  [[nodiscard]] Result<> handleEncryptedExtensions(const HandshakeMessage& message);
  [[nodiscard]] Result<> handleCertificateRequest(const HandshakeMessage& message);
  // `body` is the Certificate message's, decompressed when it came as a CompressedCertificate; the
  // transcript takes `message` as it was sent.
  [[nodiscard]] Result<> handleCertificate(const HandshakeMessage& message, std::span<const uint8_t> body);
  [[nodiscard]] Result<> handleCompressedCertificate(const HandshakeMessage& message);
  [[nodiscard]] Result<> handleCertificateVerify(const HandshakeMessage& message);
  [[nodiscard]] Result<> handleFinished(const HandshakeMessage& message);
  [[nodiscard]] Result<> handlePostHandshake(const HandshakeMessage& message);

  [[nodiscard]] Result<> sendClientHello();
  [[nodiscard]] Result<> sendClientFlight();
  [[nodiscard]] Result<> queueRecord(ContentType type, std::span<const uint8_t> content);
  void queueChangeCipherSpec();
  [[nodiscard]] std::vector<uint8_t> transcriptHash() const;
  [[nodiscard]] Result<> installReadKeys(const SecretBytes& secret);
  [[nodiscard]] Result<> installWriteKeys(const SecretBytes& secret);
  // Records the failure, queues the alert and returns the error for the caller.
  [[nodiscard]] std::unexpected<Error> abort(AlertDescription alert, Error error);
  [[nodiscard]] std::unexpected<Error> abort(AlertDescription alert, std::string text);

  ClientOptions _options;
  State _state = State::idle;
  NegotiatedSession _session;
  const CipherSuite* _suite = nullptr;
  std::unique_ptr<KeySchedule> _keys;

  HelloShape _shape;
  std::vector<KeyShare> _keyShares;
  std::vector<uint16_t> _sentExtensions;
  std::vector<uint8_t> _transcript;
  HandshakeAssembler _handshake;
  EncryptedExtensions _encryptedExtensions;
  std::optional<CertificateRequest> _certificateRequest;
  PkeyPtr _serverKey;

  std::optional<RecordProtection> _readProtection;
  std::optional<RecordProtection> _writeProtection;
  SecretBytes _clientTrafficSecret, _serverTrafficSecret;
  bool _sentChangeCipherSpec = false;
  bool _closedForWriting = false;
  bool _peerClosed = false;
  bool _readingDetached = false;
  std::optional<Error> _failure;

  std::vector<uint8_t> _input;
  size_t _inputRead = 0;
  std::vector<uint8_t> _output;
  PlaintextBuffer _plaintext;
};

}  // namespace velmo::proxycore::tls
