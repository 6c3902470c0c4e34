#include "proxycore/tls/client_connection.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "proxycore/tls/wire.hpp"

namespace velmo::proxycore::tls {
namespace {

constexpr std::array<uint8_t, 1> kChangeCipherSpecBody{0x01};

bool contains(std::span<const uint16_t> values, uint16_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

std::vector<uint8_t> handshakeMessage(HandshakeType type, std::span<const uint8_t> body) {
  ByteWriter w;
  w.u8(static_cast<uint8_t>(type));
  w.block24([&] { w.bytes(body); });
  return std::move(w.data());
}

void appendPlaintextRecord(std::vector<uint8_t>& out, ContentType type, uint16_t version,
                           std::span<const uint8_t> content) {
  out.push_back(static_cast<uint8_t>(type));
  out.push_back(static_cast<uint8_t>(version >> 8));
  out.push_back(static_cast<uint8_t>(version));
  out.push_back(static_cast<uint8_t>(content.size() >> 8));
  out.push_back(static_cast<uint8_t>(content.size()));
  out.insert(out.end(), content.begin(), content.end());
}

}  // namespace

ClientConnection::ClientConnection(ClientOptions options) : _options(std::move(options)) {}
ClientConnection::ClientConnection(ClientConnection&&) noexcept = default;
ClientConnection::~ClientConnection() = default;

std::unexpected<Error> ClientConnection::abort(AlertDescription alert, Error error) {
  if (_state != State::failed) {
    const std::array<uint8_t, 2> body{2, static_cast<uint8_t>(alert)};  // level fatal
    if (_closedForWriting) {
      // After close_notify, or once writing went to direct copy, no record may follow.
    } else if (_writeProtection) {
      (void)queueRecord(ContentType::alert, body);
    } else {
      appendPlaintextRecord(_output, ContentType::alert, kTls12, body);
    }
    _state = State::failed;
    _failure = error;
  }
  return fail(std::move(error));
}

std::unexpected<Error> ClientConnection::abort(AlertDescription alert, std::string text) {
  return abort(alert, Error(std::move(text)));
}

Result<> ClientConnection::start() {
  if (_state != State::idle) return fail("TLS client already started");
  if (!_options.authenticator) return fail("TLS client has no server authentication configured");
  auto shape = HelloShape::draw(_options.fingerprint);
  if (!shape) return fail(shape.error());
  _shape = std::move(*shape);
  if (_options.authenticator->sealsSessionId()) _shape.sessionId.fill(0);
  for (uint16_t group : fingerprintKeyShareGroups(_options.fingerprint)) {
    auto share = KeyShare::generate(group);
    if (!share) return fail(share.error());
    _keyShares.push_back(std::move(*share));
  }
  return sendClientHello();
}

Result<> ClientConnection::sendClientHello() {
  ClientHelloContent content;
  content.serverName = _options.serverName;
  content.alpn = _options.alpn;
  for (const KeyShare& share : _keyShares) content.keyShares.push_back(&share);
  const bool retried = _session.helloRetried;
  content.greaseKeyShare = !retried;
  EncodedClientHello hello = encodeClientHello(_options.fingerprint, _shape, content);

  if (!retried) {
    ClientHelloToSeal seal{hello.message,
                           std::span<uint8_t, 32>(hello.message.data() + hello.sessionIdOffset, 32),
                           std::span<const uint8_t, 32>(hello.message.data() + 6, 32)};
    for (const KeyShare& share : _keyShares) {
      if (share.group() == group::x25519) seal.x25519Share = &share;
      if (share.group() == group::x25519MlKem768) seal.hybridShare = &share;
    }
    if (auto sealed = _options.authenticator->sealClientHello(seal); !sealed) {
      return fail(sealed.error().wrap("seal ClientHello"));
    }
    std::copy(seal.sessionId.begin(), seal.sessionId.end(), _shape.sessionId.begin());
    _sentExtensions = _shape.extensionOrder;
  }
  _transcript.insert(_transcript.end(), hello.message.begin(), hello.message.end());
  // The first hello uses record version 1.0, as browsers do; a retried one 1.2.
  appendPlaintextRecord(_output, ContentType::handshake, retried ? kTls12 : 0x0301, hello.message);
  _state = State::waitServerHello;
  return {};
}

void ClientConnection::receive(std::span<const uint8_t> bytes) {
  if (_inputRead > 0 && _inputRead == _input.size()) {
    _input.clear();
    _inputRead = 0;
  }
  _input.insert(_input.end(), bytes.begin(), bytes.end());
}

std::span<const uint8_t> ClientConnection::unprocessedInput() const noexcept {
  return std::span(_input).subspan(_inputRead);
}

std::vector<uint8_t> ClientConnection::takeOutput() {
  std::vector<uint8_t> out;
  out.swap(_output);
  return out;
}

size_t ClientConnection::readApplicationData(std::span<uint8_t> out) {
  const size_t count = std::min(out.size(), applicationDataAvailable());
  std::copy_n(_plaintext.begin() + static_cast<long>(_plaintextRead), count, out.begin());
  _plaintextRead += count;
  if (_plaintextRead == _plaintext.size()) {
    _plaintext.clear();
    _plaintextRead = 0;
  }
  return count;
}

std::vector<uint8_t> ClientConnection::detachReading() {
  std::vector<uint8_t> rest(_plaintext.begin() + static_cast<long>(_plaintextRead), _plaintext.end());
  const auto raw = unprocessedInput();
  rest.insert(rest.end(), raw.begin(), raw.end());
  _plaintext.clear();
  _plaintextRead = 0;
  _input.clear();
  _inputRead = 0;
  _readingDetached = true;
  return rest;
}

void ClientConnection::detachWriting() { _closedForWriting = true; }

Result<bool> ClientConnection::processRecord() {
  if (_readingDetached) return fail("TLS reading was handed over to direct copy");
  if (_state == State::failed)
    return fail(_failure ? _failure->wrap("TLS connection failed earlier") : Error("TLS connection failed"));
  if (_state == State::idle) return fail("TLS client not started");
  if (_peerClosed) return false;
  return processRecordUnchecked();
}

Result<bool> ClientConnection::processRecordUnchecked() {
  const std::span<const uint8_t> input = unprocessedInput();
  if (input.size() < kRecordHeaderSize) return false;
  const auto type = static_cast<ContentType>(input[0]);
  const size_t length = (size_t{input[3]} << 8) | input[4];
  const bool encrypted = _readProtection.has_value();
  if (input[1] != 0x03)
    return abort(AlertDescription::decodeError, "TLS record with a version other than 3.x");
  if (length > (encrypted ? kMaxCiphertext : kMaxPlaintext)) {
    return abort(AlertDescription::recordOverflow,
                 "TLS record of " + std::to_string(length) + " bytes exceeds the protocol limit");
  }
  if (input.size() < kRecordHeaderSize + length) return false;
  const std::span<const uint8_t, kRecordHeaderSize> header(input.data(), kRecordHeaderSize);
  const std::span<const uint8_t> body = input.subspan(kRecordHeaderSize, length);
  _inputRead += kRecordHeaderSize + length;

  // Middlebox compatibility: a plain one-byte ChangeCipherSpec may arrive any time before the server's
  // Finished, and carries no meaning.
  if (type == ContentType::changeCipherSpec) {
    const bool beforeFinished = _state != State::connected;
    if (!beforeFinished || length != 1 || body[0] != 0x01) {
      return abort(AlertDescription::unexpectedMessage, "unexpected ChangeCipherSpec record");
    }
    return true;
  }

  ContentType innerType = type;
  std::vector<uint8_t> content;
  if (encrypted && type == ContentType::applicationData) {
    AlertDescription alert{};
    auto opened = _readProtection->open(header, body, alert);
    if (!opened) return abort(alert, opened.error());
    innerType = opened->type;
    content = std::move(opened->content);
  } else if (type == ContentType::alert) {
    // Servers that fail before reading our encrypted records may still send their alert in the clear.
    content.assign(body.begin(), body.end());
  } else if (encrypted || type != ContentType::handshake) {
    return abort(AlertDescription::unexpectedMessage,
                 "unexpected TLS record of type " + std::to_string(static_cast<int>(type)));
  } else {
    content.assign(body.begin(), body.end());
  }

  switch (innerType) {
    case ContentType::handshake:
      if (auto handled = handleHandshakeContent(content); !handled) return fail(handled.error());
      return true;
    case ContentType::alert:
      if (auto handled = handleAlert(content); !handled) return fail(handled.error());
      return true;
    case ContentType::applicationData:
      if (_state != State::connected) {
        return abort(AlertDescription::unexpectedMessage, "application data before the handshake finished");
      }
      // REALITY servers send empty records right after the handshake; they mean nothing.
      _plaintext.insert(_plaintext.end(), content.begin(), content.end());
      return true;
    default:
      return abort(AlertDescription::unexpectedMessage,
                   "unexpected inner TLS content type " + std::to_string(static_cast<int>(innerType)));
  }
}

Result<> ClientConnection::handleAlert(std::span<const uint8_t> content) {
  if (content.size() != 2) return abort(AlertDescription::decodeError, "malformed TLS alert");
  if (content[1] == static_cast<uint8_t>(AlertDescription::closeNotify)) {
    _peerClosed = true;
    return {};
  }
  // The server has already given up on the connection: record the failure without answering.
  _state = State::failed;
  _failure = Error("TLS server sent alert " + alertName(content[1]));
  return fail(*_failure);
}

Result<> ClientConnection::handleHandshakeContent(std::span<const uint8_t> content) {
  if (auto appended = _handshake.append(content); !appended) {
    return abort(AlertDescription::decodeError, appended.error());
  }
  while (auto message = _handshake.next()) {
    if (auto handled = handleMessage(*message); !handled) return fail(handled.error());
    if (_state == State::failed) break;
  }
  return {};
}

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
      if (message.type == HandshakeType::certificateRequest) return handleCertificateRequest(message);
      [[fallthrough]];
    case State::waitCertificate:
      if (message.type == HandshakeType::compressedCertificate) {
        return abort(AlertDescription::badCertificate,
                     "server sent a compressed certificate, which this client cannot decompress");
      }
      if (message.type != HandshakeType::certificate) return unexpected();
      return handleCertificate(message);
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
  if (!_handshake.empty()) {
    return abort(AlertDescription::unexpectedMessage, "handshake message split across a key change");
  }
  auto protection = RecordProtection::create(*_suite, _keys->trafficKeys(secret));
  if (!protection) return abort(AlertDescription::internalError, protection.error());
  _readProtection = std::move(*protection);
  _serverTrafficSecret = secret;
  return {};
}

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
  if (!std::equal(hello->sessionId.begin(), hello->sessionId.end(), _shape.sessionId.begin(),
                  _shape.sessionId.end())) {
    return abort(AlertDescription::illegalParameter, "server did not echo the session id");
  }
  const CipherSuite* suite = findCipherSuite(hello->cipherSuite);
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
    if (!contains(allowed, type) || (type == extension::cookie && !hello->isHelloRetryRequest)) {
      return abort(AlertDescription::unsupportedExtension,
                   "ServerHello carries extension " + std::to_string(type) + " that was not offered");
    }
  }
  _suite = suite;
  _session.cipherSuite = suite->id;
  if (hello->isHelloRetryRequest) return handleHelloRetryRequest(message, *hello);

  if (!hello->keyShareGroup) return abort(AlertDescription::missingExtension, "ServerHello has no key share");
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
  _session.group = share->group();
  _keyShares.clear();  // the private keys are no longer needed

  _transcript.insert(_transcript.end(), message.bytes.begin(), message.bytes.end());
  _keys = std::make_unique<KeySchedule>(*_suite);
  _keys->deriveHandshakeSecrets(*shared, transcriptHash());
  if (auto installed = installReadKeys(_keys->serverHandshakeSecret()); !installed) return installed;
  if (auto installed = installWriteKeys(_keys->clientHandshakeSecret()); !installed) return installed;
  _state = State::waitEncryptedExtensions;
  return {};
}

Result<> ClientConnection::handleHelloRetryRequest(const HandshakeMessage& message,
                                                   const ServerHello& hello) {
  if (_session.helloRetried) return abort(AlertDescription::unexpectedMessage, "second HelloRetryRequest");
  if (_options.authenticator->sealsSessionId()) {
    return abort(AlertDescription::handshakeFailure,
                 "server sent a HelloRetryRequest, which REALITY never does");
  }
  std::vector<KeyShare> shares;
  if (hello.keyShareGroup) {
    const uint16_t asked = *hello.keyShareGroup;
    const bool alreadyShared = std::any_of(_keyShares.begin(), _keyShares.end(),
                                           [&](const KeyShare& s) { return s.group() == asked; });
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
  _transcript = handshakeMessage(HandshakeType::messageHash, firstHelloHash);
  _transcript.insert(_transcript.end(), message.bytes.begin(), message.bytes.end());
  _session.helloRetried = true;
  queueChangeCipherSpec();

  ClientHelloContent content;
  content.serverName = _options.serverName;
  content.alpn = _options.alpn;
  content.greaseKeyShare = false;
  content.cookie = hello.cookie;
  for (const KeyShare& share : _keyShares) content.keyShares.push_back(&share);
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
    if (!contains(allowed, type) || !contains(_sentExtensions, type)) {
      return abort(AlertDescription::unsupportedExtension,
                   "EncryptedExtensions carries extension " + std::to_string(type) + " that was not offered");
    }
  }
  if (!extensions->alpn.empty() &&
      std::find(_options.alpn.begin(), _options.alpn.end(), extensions->alpn) == _options.alpn.end()) {
    return abort(AlertDescription::illegalParameter,
                 "server selected application protocol \"" + extensions->alpn + "\" that was not offered");
  }
  _session.alpn = extensions->alpn;
  _encryptedExtensions = std::move(*extensions);
  _transcript.insert(_transcript.end(), message.bytes.begin(), message.bytes.end());
  _state = State::waitCertificateOrRequest;
  return {};
}

Result<> ClientConnection::handleCertificateRequest(const HandshakeMessage& message) {
  auto request = parseCertificateRequest(message.body());
  if (!request) return abort(AlertDescription::decodeError, request.error());
  _certificateRequest = std::move(*request);
  _transcript.insert(_transcript.end(), message.bytes.begin(), message.bytes.end());
  _state = State::waitCertificate;
  return {};
}

Result<> ClientConnection::handleCertificate(const HandshakeMessage& message) {
  auto certificate = parseCertificate(message.body());
  if (!certificate) return abort(AlertDescription::decodeError, certificate.error());
  if (!certificate->requestContext.empty()) {
    return abort(AlertDescription::illegalParameter, "server Certificate has a request context");
  }
  if (certificate->certificates.empty()) {
    return abort(AlertDescription::decodeError, "server sent an empty certificate list");
  }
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
  const SecretBytes expected = _keys->finishedVerifyData(_keys->serverHandshakeSecret(), transcriptHash());
  const auto received = message.body();
  if (received.size() != expected.size() ||
      CRYPTO_memcmp(received.data(), expected.data(), expected.size()) != 0) {
    return abort(AlertDescription::decryptError, "server Finished does not verify");
  }
  _transcript.insert(_transcript.end(), message.bytes.begin(), message.bytes.end());
  _keys->deriveApplicationSecrets(transcriptHash());
  if (auto installed = installReadKeys(_keys->serverApplicationSecret()); !installed) return installed;
  return sendClientFlight();
}

Result<> ClientConnection::sendClientFlight() {
  if (_encryptedExtensions.applicationSettings) {
    // ALPS was accepted: the client's settings go in its own EncryptedExtensions. We have none to send.
    ByteWriter w;
    w.block16([&] {
      w.u16(extension::applicationSettings);
      w.block16([] {});
    });
    const auto clientExtensions = handshakeMessage(HandshakeType::encryptedExtensions, w.data());
    _transcript.insert(_transcript.end(), clientExtensions.begin(), clientExtensions.end());
    if (auto queued = queueRecord(ContentType::handshake, clientExtensions); !queued) return queued;
  }
  if (_certificateRequest) {
    // No client certificate: an empty list under the server's request context.
    ByteWriter w;
    w.block8([&] { w.bytes(_certificateRequest->requestContext); });
    w.block24([] {});
    const auto certificate = handshakeMessage(HandshakeType::certificate, w.data());
    _transcript.insert(_transcript.end(), certificate.begin(), certificate.end());
    if (auto queued = queueRecord(ContentType::handshake, certificate); !queued) return queued;
  }
  const SecretBytes verifyData = _keys->finishedVerifyData(_keys->clientHandshakeSecret(), transcriptHash());
  const auto finished = handshakeMessage(HandshakeType::finished, verifyData);
  _transcript.insert(_transcript.end(), finished.begin(), finished.end());
  if (auto queued = queueRecord(ContentType::handshake, finished); !queued) return queued;
  if (auto installed = installWriteKeys(_keys->clientApplicationSecret()); !installed) return installed;
  _serverKey.reset();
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
      const SecretBytes next = _keys->nextTrafficSecret(_serverTrafficSecret);
      if (auto installed = installReadKeys(next); !installed) return installed;
      if (*requested && !_closedForWriting) return updateKeys(false);
      return {};
    }
    default:
      return abort(AlertDescription::unexpectedMessage, "unexpected handshake message " +
                                                            std::to_string(static_cast<int>(message.type)) +
                                                            " after the handshake");
  }
}

void ClientConnection::queueChangeCipherSpec() {
  if (_sentChangeCipherSpec) return;
  appendPlaintextRecord(_output, ContentType::changeCipherSpec, kTls12, kChangeCipherSpecBody);
  _sentChangeCipherSpec = true;
}

Result<> ClientConnection::queueRecord(ContentType type, std::span<const uint8_t> content) {
  // Chrome sends exactly one ChangeCipherSpec, just before its first encrypted record.
  queueChangeCipherSpec();
  do {
    const auto chunk = content.first(std::min(content.size(), kMaxPlaintext));
    if (auto sealed = _writeProtection->seal(type, chunk, _output); !sealed) return sealed;
    content = content.subspan(chunk.size());
  } while (!content.empty());
  return {};
}

Result<> ClientConnection::writeApplicationData(std::span<const uint8_t> data) {
  if (_state != State::connected) return fail("TLS connection is not established");
  if (_closedForWriting) return fail("TLS connection is closed for writing");
  if (data.empty()) return {};  // never send empty records: REALITY servers count them as useless
  if (auto queued = queueRecord(ContentType::applicationData, data); !queued) {
    return abort(AlertDescription::internalError, queued.error());
  }
  return {};
}

Result<> ClientConnection::updateKeys(bool requestPeer) {
  if (_state != State::connected) return fail("TLS connection is not established");
  if (_closedForWriting) return fail("TLS connection is closed for writing");
  const std::array<uint8_t, 1> body{static_cast<uint8_t>(requestPeer ? 1 : 0)};
  if (auto queued = queueRecord(ContentType::handshake, handshakeMessage(HandshakeType::keyUpdate, body));
      !queued) {
    return abort(AlertDescription::internalError, queued.error());
  }
  return installWriteKeys(_keys->nextTrafficSecret(_clientTrafficSecret));
}

void ClientConnection::close() {
  if (_closedForWriting || _state == State::failed) return;
  _closedForWriting = true;
  const std::array<uint8_t, 2> body{1, static_cast<uint8_t>(AlertDescription::closeNotify)};
  if (_writeProtection) {
    (void)queueRecord(ContentType::alert, body);
  } else {
    appendPlaintextRecord(_output, ContentType::alert, kTls12, body);
  }
}

}  // namespace velmo::proxycore::tls
