// The handshake side of the client connection: one handler per server message, the HelloRetryRequest,
// the client's final flight and the post-handshake messages.
#include <openssl/crypto.h>

#include <algorithm>

#include "proxycore/tls/certificate_compression.hpp"
#include "proxycore/tls/client_connection.hpp"
#include "proxycore/tls/record_framing.hpp"
#include "proxycore/tls/wire.hpp"

namespace velmo::proxycore::tls {
namespace {

bool contains(std::span<const uint16_t> values, uint16_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

// The state fixes which message may come next, and a handler moves it on only after its checks
// pass. Handlers add messages to the transcript themselves because the right moment differs: some
// hash it before their own message is added, others after.
Result<> ClientConnection::handleMessage(const HandshakeMessage& message) {
  const auto unexpected = [&] {
    return abort(AlertDescription::unexpectedMessage,
                 "unexpected handshake message " + std::to_string(static_cast<int>(message.type)));
  };
  switch (_state) {
    case State::waitServerHello:
      if (message.type != HandshakeType::serverHello) return unexpected();
      return handleServerHello(message);
    case State::waitEncryptedExtensions:
      if (message.type != HandshakeType::encryptedExtensions) return unexpected();
      return handleEncryptedExtensions(message);
    case State::waitCertificateOrRequest:
      // The request is optional, so a certificate is accepted in this state as well through the
      // fallthrough. Handling a request moves on to waitCertificate, where a second one is
      // unexpected.
      if (message.type == HandshakeType::certificateRequest) return handleCertificateRequest(message);
      [[fallthrough]];
    case State::waitCertificate:
      if (message.type == HandshakeType::compressedCertificate &&
          contains(_sentExtensions, extension::compressCertificate)) {
        return handleCompressedCertificate(message);
      }
      if (message.type != HandshakeType::certificate) return unexpected();
      return handleCertificate(message, message.body());
    case State::waitCertificateVerify:
      if (message.type != HandshakeType::certificateVerify) return unexpected();
      return handleCertificateVerify(message);
    case State::waitFinished:
      if (message.type != HandshakeType::finished) return unexpected();
      return handleFinished(message);
    case State::connected:
      return handlePostHandshake(message);
    default:
      return unexpected();
  }
}

// Hashes every handshake message so far from the beginning, giving 32 bytes for SHA-256 and 48 for
// SHA-384. The raw bytes are kept because the hash is only known once the server has picked a
// suite; `_suite` must be set before this is called.
std::vector<uint8_t> ClientConnection::transcriptHash() const {
  std::vector<uint8_t> hash(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(_transcript.data(), _transcript.size(), hash.data(), &length, _suite->hash(), nullptr) !=
      1) {
    openSslFatal("transcript hash");
  }
  hash.resize(length);
  return hash;
}

Result<> ClientConnection::installReadKeys(const SecretBytes& secret) {
  // Bytes left in the assembler came under the old key, while the rest of the handshake continues
  // under the new one. A message that changes keys must therefore be the last thing in its record;
  // even a complete message behind it is refused here.
  if (!_handshake.empty()) {
    return abort(AlertDescription::unexpectedMessage, "handshake message split across a key change");
  }
  auto protection = RecordProtection::create(*_suite, _keys->trafficKeys(secret));
  if (!protection) return abort(AlertDescription::internalError, protection.error());
  _readProtection = std::move(*protection);
  // Kept because the server's next KeyUpdate derives its new secret from this one.
  _serverTrafficSecret = secret;
  return {};
}

// Affects only records sealed from now on; what is already in `_output` stays encrypted under the
// previous keys. Whatever must go out under the old key has to be queued before this call.
Result<> ClientConnection::installWriteKeys(const SecretBytes& secret) {
  auto protection = RecordProtection::create(*_suite, _keys->trafficKeys(secret));
  if (!protection) return abort(AlertDescription::internalError, protection.error());
  _writeProtection = std::move(*protection);
  _clientTrafficSecret = secret;
  return {};
}

Result<> ClientConnection::handleServerHello(const HandshakeMessage& message) {
  auto hello = parseServerHello(message.body());
  if (!hello) return abort(AlertDescription::decodeError, hello.error());
  if (!hello->selectedVersion) {
    return abort(AlertDescription::protocolVersion,
                 "server chose TLS 1.2 or older; only TLS 1.3 is supported");
  }
  if (*hello->selectedVersion != kTls13) {
    return abort(AlertDescription::illegalParameter, "server selected a version that was not offered");
  }
  // The four-iterator form also fails when the lengths differ, so a shortened or missing echo is
  // refused.
  if (!std::equal(hello->sessionId.begin(), hello->sessionId.end(), _shape.sessionId.begin(),
                  _shape.sessionId.end())) {
    return abort(AlertDescription::illegalParameter, "server did not echo the session id");
  }
  const CipherSuite* suite = findCipherSuite(hello->cipherSuite);
  // `_suite` is already set here only after a HelloRetryRequest, and the ServerHello that follows
  // must name the same suite. Comparing pointers is enough, as findCipherSuite returns entries of
  // one static table.
  if (suite == nullptr || (_suite != nullptr && suite != _suite)) {
    return abort(
        AlertDescription::illegalParameter,
        "server selected cipher suite " + std::to_string(hello->cipherSuite) + " that was not offered");
  }
  if (hello->compressionMethod != 0) {
    return abort(AlertDescription::illegalParameter, "server selected a compression method");
  }
  const std::array<uint16_t, 3> allowed{extension::supportedVersions, extension::keyShare, extension::cookie};
  for (uint16_t type : hello->extensionTypes) {
    // A cookie is meant to be sent back in a second ClientHello, so it is accepted only in a
    // HelloRetryRequest.
    if (!contains(allowed, type) || (type == extension::cookie && !hello->isHelloRetryRequest)) {
      return abort(AlertDescription::unsupportedExtension,
                   "ServerHello carries extension " + std::to_string(type) + " that was not offered");
    }
  }
  // Set before the retry branch, because handleHelloRetryRequest needs the suite's hash for the
  // first ClientHello.
  _suite = suite;
  _session.cipherSuite = suite->id;
  if (hello->isHelloRetryRequest) return handleHelloRetryRequest(message, *hello);

  if (!hello->keyShareGroup) return abort(AlertDescription::missingExtension, "ServerHello has no key share");
  // The server must answer for a group whose private key is still held. After a retry that named a
  // group, only that group's share is left to match.
  const auto share = std::find_if(_keyShares.begin(), _keyShares.end(),
                                  [&](const KeyShare& s) { return s.group() == *hello->keyShareGroup; });
  if (share == _keyShares.end()) {
    return abort(
        AlertDescription::illegalParameter,
        "server answered for group " + std::to_string(*hello->keyShareGroup) + " that was not shared");
  }
  AlertDescription alert{};
  auto shared = share->complete(hello->keyShareData, alert);
  if (!shared) return abort(alert, shared.error().wrap("server key share"));
  // Read before the clear below, which destroys the element `share` points to.
  _session.group = share->group();
  _keyShares.clear();  // the private keys are no longer needed

  // The handshake secrets depend on the hash of ClientHello through ServerHello, so this message
  // has to be in the transcript before they are derived.
  _transcript.insert(_transcript.end(), message.bytes.begin(), message.bytes.end());
  _keys = std::make_unique<KeySchedule>(*_suite);
  _keys->deriveHandshakeSecrets(*shared, transcriptHash());
  // From here on both directions are encrypted, starting with the server's EncryptedExtensions
  // and, on our side, the client's final flight or an alert.
  if (auto installed = installReadKeys(_keys->serverHandshakeSecret()); !installed) return installed;
  if (auto installed = installWriteKeys(_keys->clientHandshakeSecret()); !installed) return installed;
  _state = State::waitEncryptedExtensions;
  return {};
}

Result<> ClientConnection::handleHelloRetryRequest(const HandshakeMessage& message,
                                                   const ServerHello& hello) {
  // One retry at most: `helloRetried` is set below and stays set, so a server cannot keep the
  // client going round in waitServerHello.
  if (_session.helloRetried) return abort(AlertDescription::unexpectedMessage, "second HelloRetryRequest");
  if (_options.authenticator->sealsSessionId()) {
    return abort(AlertDescription::handshakeFailure,
                 "server sent a HelloRetryRequest, which REALITY never does");
  }
  // A named group replaces all earlier shares with a single new one. A cookie alone keeps the
  // shares and only changes the hello by adding the cookie. With neither, the second hello would
  // bring the server nothing new, so the request is refused.
  std::vector<KeyShare> shares;
  if (hello.keyShareGroup) {
    const uint16_t asked = *hello.keyShareGroup;
    const bool alreadyShared = std::any_of(_keyShares.begin(), _keyShares.end(),
                                           [&](const KeyShare& s) { return s.group() == asked; });
    // The group must be one the hello listed, one KeyShare can generate, and one not shared yet,
    // because asking again for a share the server already has is pointless.
    if (!contains(fingerprintGroups(_options.fingerprint), asked) || alreadyShared ||
        !isSupportedKeyShareGroup(asked)) {
      return abort(AlertDescription::illegalParameter,
                   "HelloRetryRequest asks for group " + std::to_string(asked) + " which cannot be used");
    }
    auto share = KeyShare::generate(asked);
    if (!share) return abort(AlertDescription::internalError, share.error());
    shares.push_back(std::move(*share));
  } else if (hello.cookie.empty()) {
    return abort(AlertDescription::illegalParameter, "HelloRetryRequest that would change nothing");
  } else {
    shares = std::move(_keyShares);
  }
  _keyShares = std::move(shares);

  // The first ClientHello is replaced in the transcript by a message_hash of it.
  std::vector<uint8_t> firstHelloHash = transcriptHash();
  _transcript = encodeHandshakeMessage(HandshakeType::messageHash, firstHelloHash);
  _transcript.insert(_transcript.end(), message.bytes.begin(), message.bytes.end());
  _session.helloRetried = true;
  queueChangeCipherSpec();

  ClientHelloContent content;
  content.serverName = _options.serverName;
  content.alpn = _options.alpn;
  content.greaseKeyShare = false;
  content.cookie = hello.cookie;
  // These are pointers into `_keyShares`, so they are collected after the vector was replaced
  // above and must not outlive a change to it.
  for (const KeyShare& share : _keyShares) content.keyShares.push_back(&share);
  // Encoded from the same `_shape`, so the session id that the coming ServerHello has to echo is
  // unchanged.
  EncodedClientHello retried = encodeClientHello(_options.fingerprint, _shape, content);
  _transcript.insert(_transcript.end(), retried.message.begin(), retried.message.end());
  appendPlaintextRecord(_output, ContentType::handshake, kTls12, retried.message);
  _state = State::waitServerHello;
  return {};
}

Result<> ClientConnection::handleEncryptedExtensions(const HandshakeMessage& message) {
  auto extensions = parseEncryptedExtensions(message.body());
  if (!extensions) return abort(AlertDescription::decodeError, extensions.error());
  const std::array<uint16_t, 5> allowed{extension::serverName, extension::supportedGroups, extension::alpn,
                                        extension::applicationSettings, extension::encryptedClientHello};
  for (uint16_t type : extensions->extensionTypes) {
    // An extension must be one that belongs in this message and also one the ClientHello carried;
    // either condition alone would let through an answer to something never asked.
    if (!contains(allowed, type) || !contains(_sentExtensions, type)) {
      return abort(AlertDescription::unsupportedExtension,
                   "EncryptedExtensions carries extension " + std::to_string(type) + " that was not offered");
    }
  }
  // An empty name means the server chose no protocol, which is accepted and leaves `_session.alpn`
  // empty for the caller to see.
  if (!extensions->alpn.empty() &&
      std::find(_options.alpn.begin(), _options.alpn.end(), extensions->alpn) == _options.alpn.end()) {
    return abort(AlertDescription::illegalParameter,
                 "server selected application protocol \"" + extensions->alpn + "\" that was not offered");
  }
  // Copied before the next line moves `extensions` away.
  _session.alpn = extensions->alpn;
  _encryptedExtensions = std::move(*extensions);
  _transcript.insert(_transcript.end(), message.bytes.begin(), message.bytes.end());
  _state = State::waitCertificateOrRequest;
  return {};
}

Result<> ClientConnection::handleCertificateRequest(const HandshakeMessage& message) {
  auto request = parseCertificateRequest(message.body());
  if (!request) return abort(AlertDescription::decodeError, request.error());
  // Its mere presence later makes sendClientFlight answer with a Certificate message, which has to
  // repeat the request context.
  _certificateRequest = std::move(*request);
  _transcript.insert(_transcript.end(), message.bytes.begin(), message.bytes.end());
  _state = State::waitCertificate;
  return {};
}

Result<> ClientConnection::handleCompressedCertificate(const HandshakeMessage& message) {
  AlertDescription alert{};
  auto body = decompressCertificate(message.body(), alert);
  if (!body) return abort(alert, body.error());
  // The inflated bytes belong to this function and are gone when it returns, so handleCertificate
  // must not keep views into them.
  return handleCertificate(message, *body);
}

Result<> ClientConnection::handleCertificate(const HandshakeMessage& message, std::span<const uint8_t> body) {
  auto certificate = parseCertificate(body);
  if (!certificate) return abort(AlertDescription::decodeError, certificate.error());
  if (!certificate->requestContext.empty()) {
    return abort(AlertDescription::illegalParameter, "server Certificate has a request context");
  }
  if (certificate->certificates.empty()) {
    return abort(AlertDescription::decodeError, "server sent an empty certificate list");
  }
  // This yields the key the certificate names. That the server holds the matching private key is
  // shown only by CertificateVerify, which checks its signature with `_serverKey`.
  auto key = _options.authenticator->verifyCertificate(certificate->certificates);
  if (!key) return abort(AlertDescription::badCertificate, key.error());
  _serverKey = std::move(*key);
  _transcript.insert(_transcript.end(), message.bytes.begin(), message.bytes.end());
  _state = State::waitCertificateVerify;
  return {};
}

Result<> ClientConnection::handleCertificateVerify(const HandshakeMessage& message) {
  auto verify = parseCertificateVerify(message.body());
  if (!verify) return abort(AlertDescription::decodeError, verify.error());
  if (!_options.authenticator->acceptsSignatureScheme(verify->scheme)) {
    return abort(AlertDescription::illegalParameter,
                 "server signed with scheme " + std::to_string(verify->scheme) + " that was not offered");
  }
  // The signature covers the transcript up to and including Certificate. The hash is therefore
  // taken before this message is appended; swapping the two would make every valid signature fail.
  if (auto verified =
          verifyServerSignature(_serverKey.get(), verify->scheme, transcriptHash(), verify->signature);
      !verified) {
    return abort(AlertDescription::decryptError, verified.error());
  }
  _transcript.insert(_transcript.end(), message.bytes.begin(), message.bytes.end());
  _state = State::waitFinished;
  return {};
}

Result<> ClientConnection::handleFinished(const HandshakeMessage& message) {
  // The server computed its value over everything up to CertificateVerify, so the hash is again
  // taken before Finished itself is added.
  const SecretBytes expected = _keys->finishedVerifyData(_keys->serverHandshakeSecret(), transcriptHash());
  const auto received = message.body();
  // The length is compared first because CRYPTO_memcmp reads `expected.size()` bytes from both
  // sides. Its running time does not depend on where the bytes differ.
  if (received.size() != expected.size() ||
      CRYPTO_memcmp(received.data(), expected.data(), expected.size()) != 0) {
    return abort(AlertDescription::decryptError, "server Finished does not verify");
  }
  _transcript.insert(_transcript.end(), message.bytes.begin(), message.bytes.end());
  // Application secrets cover the transcript through the server's Finished but none of the
  // client's flight, so they are derived before sendClientFlight appends to it.
  _keys->deriveApplicationSecrets(transcriptHash());
  // Only reading changes over now. The client's own Finished still has to go out under the
  // handshake key, so the write side follows at the end of sendClientFlight.
  if (auto installed = installReadKeys(_keys->serverApplicationSecret()); !installed) return installed;
  return sendClientFlight();
}

// Messages go out in a fixed order: EncryptedExtensions if needed, Certificate if requested, then
// Finished. Each is added to the transcript as it is built, because Finished has to cover those
// before it.
Result<> ClientConnection::sendClientFlight() {
  if (_encryptedExtensions.applicationSettings) {
    // ALPS was accepted: the client's settings go in its own EncryptedExtensions. We have none to send.
    ByteWriter w;
    // Comes to six bytes: an outer length of 4, the two-byte extension type and an inner length of
    // 0.
    w.block16([&] {
      w.u16(extension::applicationSettings);
      w.block16([] {});
    });
    const auto clientExtensions = encodeHandshakeMessage(HandshakeType::encryptedExtensions, w.data());
    _transcript.insert(_transcript.end(), clientExtensions.begin(), clientExtensions.end());
    if (auto queued = queueRecord(ContentType::handshake, clientExtensions); !queued) return queued;
  }
  if (_certificateRequest) {
    // No client certificate: an empty list under the server's request context.
    ByteWriter w;
    w.block8([&] { w.bytes(_certificateRequest->requestContext); });
    // With an empty request context the body is four zero bytes, one for the context length and
    // three for the list length. No CertificateVerify follows, as there is no certificate to prove
    // ownership of.
    w.block24([] {});
    const auto certificate = encodeHandshakeMessage(HandshakeType::certificate, w.data());
    _transcript.insert(_transcript.end(), certificate.begin(), certificate.end());
    if (auto queued = queueRecord(ContentType::handshake, certificate); !queued) return queued;
  }
  // Covers the server's Finished and the optional client messages above, so it cannot be computed
  // any earlier.
  const SecretBytes verifyData = _keys->finishedVerifyData(_keys->clientHandshakeSecret(), transcriptHash());
  const auto finished = encodeHandshakeMessage(HandshakeType::finished, verifyData);
  _transcript.insert(_transcript.end(), finished.begin(), finished.end());
  if (auto queued = queueRecord(ContentType::handshake, finished); !queued) return queued;
  // Must come after Finished is queued, since the server expects that message under the handshake
  // key and only what follows under the application key.
  if (auto installed = installWriteKeys(_keys->clientApplicationSecret()); !installed) return installed;
  _serverKey.reset();
  // Nothing after the handshake hashes the transcript; an idle connection should not keep it.
  std::vector<uint8_t>().swap(_transcript);
  // Set last, so handshakeComplete() turns true only when both application keys are in place and
  // writeApplicationData can use them.
  _state = State::connected;
  return {};
}

Result<> ClientConnection::handlePostHandshake(const HandshakeMessage& message) {
  switch (message.type) {
    case HandshakeType::newSessionTicket:
      return {};  // this client never resumes
    case HandshakeType::keyUpdate: {
      auto requested = parseKeyUpdate(message.body());
      if (!requested) return abort(AlertDescription::decodeError, requested.error());
      // Derived from the secret now in use. Installing it replaces that secret, and the next
      // record from the server is opened with the new key.
      const SecretBytes next = _keys->nextTrafficSecret(_serverTrafficSecret);
      if (auto installed = installReadKeys(next); !installed) return installed;
      // Answers with a KeyUpdate that asks for nothing in return; otherwise the two sides could
      // keep requesting updates from each other. With writing closed, only the reading key moves
      // on.
      if (*requested && !_closedForWriting) return updateKeys(false);
      return {};
    }
    default:
      return abort(AlertDescription::unexpectedMessage, "unexpected handshake message " +
                                                            std::to_string(static_cast<int>(message.type)) +
                                                            " after the handshake");
  }
}

}  // namespace velmo::proxycore::tls
