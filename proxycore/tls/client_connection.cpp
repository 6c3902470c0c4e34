// The record side of the client connection: input and output buffers, record processing, alerts and
// application data. The handshake messages are handled in client_handshake.cpp.
#include "proxycore/tls/client_connection.hpp"

#include <algorithm>

#include "proxycore/tls/record_framing.hpp"

namespace velmo::proxycore::tls {
namespace {

constexpr std::array<uint8_t, 1> kChangeCipherSpecBody{0x01};
// Used only to estimate how much room queueRecord reserves. With the five-byte TLS record header
// it comes to 22 bytes per record.
constexpr size_t kRecordOverhead = kRecordHeaderSize + 1 + 16;  // header, inner content type, AEAD tag

}  // namespace

ClientConnection::ClientConnection(ClientOptions options) : _options(std::move(options)) {}
ClientConnection::ClientConnection(ClientConnection&&) noexcept = default;
ClientConnection::~ClientConnection() = default;

// `_keyShares` and `_serverKey` are left out: both are already empty in a connected client.
// `_keys` is dereferenced to make a second KeySchedule, so the source must have one. A new member
// has to be added to this list by hand, or the copy starts with its default.
ClientConnection::ClientConnection(const ClientConnection& connected)
    : _options(connected._options),
      _state(connected._state),
      _session(connected._session),
      _suite(connected._suite),
      _keys(std::make_unique<KeySchedule>(*connected._keys)),
      _shape(connected._shape),
      _sentExtensions(connected._sentExtensions),
      _transcript(connected._transcript),
      _handshake(connected._handshake),
      _encryptedExtensions(connected._encryptedExtensions),
      _certificateRequest(connected._certificateRequest),
      _readProtection(connected._readProtection),
      _writeProtection(connected._writeProtection),
      _clientTrafficSecret(connected._clientTrafficSecret),
      _serverTrafficSecret(connected._serverTrafficSecret),
      _sentChangeCipherSpec(connected._sentChangeCipherSpec),
      _closedForWriting(connected._closedForWriting),
      _peerClosed(connected._peerClosed),
      _readingDetached(connected._readingDetached),
      _failure(connected._failure),
      _input(connected._input),
      _inputRead(connected._inputRead),
      _output(connected._output),
      _plaintext(connected._plaintext) {}

Result<ClientConnection> ClientConnection::copyConnected() const {
  // Guards the private copy constructor, which needs `_keys`. Closing or detaching leaves the
  // state at connected, so such a connection can be copied too, flags included.
  if (_state != State::connected) return fail("only an established TLS connection can be copied");
  return ClientConnection(*this);
}

std::unexpected<Error> ClientConnection::abort(AlertDescription alert, Error error) {
  // Only the first failure queues an alert and is remembered for processRecord to report; a later
  // call just passes its error through.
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
    // Copied here, because the return below moves `error` away.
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
  // Cleared before the hello is encoded, so the authenticator is handed a message whose session id
  // field is still zero.
  if (_options.authenticator->sealsSessionId()) _shape.sessionId.fill(0);
  // The private halves stay in `_keyShares` until a ServerHello picks one of the groups or a
  // HelloRetryRequest replaces them.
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
    // Both spans are views into `hello.message`, so what the authenticator writes to the session
    // id lands directly in the bytes to be sent. The random starts at offset 6: one byte of
    // message type, three of length and two of legacy version come before it.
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
    // Keep the session id as it was sent: handleServerHello compares the server's echo with
    // `_shape`, and a retried hello is encoded from it again.
    std::copy(seal.sessionId.begin(), seal.sessionId.end(), _shape.sessionId.begin());
    // Remembered so that later handlers can refuse an extension or a compressed certificate the
    // hello never offered.
    _sentExtensions = _shape.extensionOrder;
  }
  // Must follow the sealing, since the transcript has to hold exactly the bytes that go out.
  _transcript.insert(_transcript.end(), hello.message.begin(), hello.message.end());
  // The first hello uses record version 1.0, as browsers do; a retried one 1.2.
  appendPlaintextRecord(_output, ContentType::handshake, retried ? kTls12 : 0x0301, hello.message);
  _state = State::waitServerHello;
  return {};
}

// Erasing and inserting move the bytes, so a span obtained earlier from unprocessedInput() must
// not be used after this call.
void ClientConnection::receive(std::span<const uint8_t> bytes) {
  // Drop what has been processed: in a long download a partial record is nearly always pending, so
  // waiting for the buffer to empty would keep every byte ever received.
  _input.erase(_input.begin(), _input.begin() + static_cast<long>(_inputRead));
  _inputRead = 0;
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

size_t ClientConnection::readApplicationData(std::span<uint8_t> out) { return _plaintext.read(out); }

// `raw` is a view into `_input`, so it has to be copied before the clear. The raw part may begin
// with an incomplete record, which is handed over with its header like everything after it.
std::vector<uint8_t> ClientConnection::detachReading() {
  std::vector<uint8_t> rest = _plaintext.takeAll();
  const auto raw = unprocessedInput();
  rest.insert(rest.end(), raw.begin(), raw.end());
  _input.clear();
  _inputRead = 0;
  _readingDetached = true;
  return rest;
}

// Shares its flag with close(): a later close() returns at once, abort() queues no alert, and a
// KeyUpdate request from the server goes unanswered.
void ClientConnection::detachWriting() { _closedForWriting = true; }

// Checks whether records may be processed at all before touching the input. After the server's
// close_notify the result is false even if bytes remain, so a caller must look at peerClosed() to
// tell this from a need for more input.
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
  // `input` still points at the released buffer after the swap, but it is empty, so the size check
  // below returns before anything is read through it.
  if (input.empty() && _input.capacity() > 0) {
    // Everything received is processed: a connection waiting for data keeps no room for it.
    std::vector<uint8_t>().swap(_input);
    _inputRead = 0;
  }
  if (input.size() < kRecordHeaderSize) return false;
  const auto type = static_cast<ContentType>(input[0]);
  // Big-endian length of the body without the header: bytes 0x01 0x2C give 300.
  const size_t length = (size_t{input[3]} << 8) | input[4];
  const bool encrypted = _readProtection.has_value();
  if (input[1] != 0x03)
    return abort(AlertDescription::decodeError, "TLS record with a version other than 3.x");
  // Decided from the header alone, before the body has arrived, so an oversized record is refused
  // rather than buffered.
  if (length > (encrypted ? kMaxCiphertext : kMaxPlaintext)) {
    return abort(AlertDescription::recordOverflow,
                 "TLS record of " + std::to_string(length) + " bytes exceeds the protocol limit");
  }
  if (input.size() < kRecordHeaderSize + length) return false;
  const std::span<const uint8_t, kRecordHeaderSize> header(input.data(), kRecordHeaderSize);
  const std::span<const uint8_t> body = input.subspan(kRecordHeaderSize, length);
  // Counted as consumed before its content is handled. `header` and `body` remain valid because
  // `_input` itself is only trimmed by the next receive(); nothing called from here may change
  // that buffer.
  _inputRead += kRecordHeaderSize + length;

  // Middlebox compatibility: a plain one-byte ChangeCipherSpec may arrive any time before the server's
  // Finished, and carries no meaning.
  if (type == ContentType::changeCipherSpec) {
    // The server's Finished takes the state straight to connected within handleFinished, so this
    // state marks the end of the period.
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
    if (_state == State::connected) {
      // Application data, by far the most common, is decrypted where it will be read from.
      auto opened = _plaintext.openRecord(*_readProtection, header, body, alert, content);
      if (!opened) return abort(alert, opened.error());
      innerType = *opened;
      if (innerType == ContentType::applicationData) return true;
    } else {
      auto opened = _readProtection->open(header, body, alert);
      if (!opened) return abort(alert, opened.error());
      innerType = opened->type;
      content = std::move(opened->content);
    }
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
    case ContentType::applicationData:  // once connected it never gets here: it stays in _plaintext
      return abort(AlertDescription::unexpectedMessage, "application data before the handshake finished");
    default:
      return abort(AlertDescription::unexpectedMessage,
                   "unexpected inner TLS content type " + std::to_string(static_cast<int>(innerType)));
  }
}

// Only the description byte decides; the level byte is ignored. close_notify ends reading but
// leaves the state alone, so writing can go on.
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

// Records and messages need not line up: one record can hold several messages, and a message can
// span several records. The assembler keeps an unfinished tail for the next record, and the loop
// handles each message that is complete.
Result<> ClientConnection::handleHandshakeContent(std::span<const uint8_t> content) {
  if (auto appended = _handshake.append(content); !appended) {
    return abort(AlertDescription::decodeError, appended.error());
  }
  while (auto message = _handshake.next()) {
    // The handler has already queued any alert, so the error is only passed on.
    if (auto handled = handleMessage(*message); !handled) return fail(handled.error());
    if (_state == State::failed) break;
  }
  return {};
}

void ClientConnection::queueChangeCipherSpec() {
  // The flag makes this happen once per connection. After a HelloRetryRequest it goes out ahead of
  // the second ClientHello, and the first encrypted record then adds none.
  if (_sentChangeCipherSpec) return;
  appendPlaintextRecord(_output, ContentType::changeCipherSpec, kTls12, kChangeCipherSpecBody);
  _sentChangeCipherSpec = true;
}

// Requires `_writeProtection`, which is dereferenced without a check: abort() and close() test for
// it, and the other callers run after installWriteKeys has succeeded.
Result<> ClientConnection::queueRecord(ContentType type, std::span<const uint8_t> content) {
  // Chrome sends exactly one ChangeCipherSpec, just before its first encrypted record.
  queueChangeCipherSpec();
  // One allocation for all records of a large write rather than a regrowth per record.
  const size_t records = std::max<size_t>(1, (content.size() + kMaxPlaintext - 1) / kMaxPlaintext);
  const size_t needed = _output.size() + content.size() + records * kRecordOverhead;
  // At least doubles the capacity, so many small writes do not each reallocate: with room for 1000
  // bytes and 1010 needed, 2000 are reserved.
  if (needed > _output.capacity()) _output.reserve(std::max(needed, 2 * _output.capacity()));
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
  // Success means the records are in `_output`, not that they were sent; the caller still has to
  // fetch them with takeOutput().
  if (auto queued = queueRecord(ContentType::applicationData, data); !queued) {
    return abort(AlertDescription::internalError, queued.error());
  }
  return {};
}

Result<> ClientConnection::updateKeys(bool requestPeer) {
  if (_state != State::connected) return fail("TLS connection is not established");
  if (_closedForWriting) return fail("TLS connection is closed for writing");
  const std::array<uint8_t, 1> body{static_cast<uint8_t>(requestPeer ? 1 : 0)};
  // The KeyUpdate itself must be sealed under the old key, since the server changes its reading
  // key only after seeing it. Installing the new key first would make the message unreadable to
  // the server.
  if (auto queued =
          queueRecord(ContentType::handshake, encodeHandshakeMessage(HandshakeType::keyUpdate, body));
      !queued) {
    return abort(AlertDescription::internalError, queued.error());
  }
  // Each secret is derived from the one before, and installWriteKeys stores the result as the
  // starting point for the next update.
  return installWriteKeys(_keys->nextTrafficSecret(_clientTrafficSecret));
}

void ClientConnection::close() {
  if (_closedForWriting || _state == State::failed) return;
  // Stops later writes and makes a second close() do nothing. queueRecord does not look at this
  // flag, so the close_notify below still gets out. Reading is unaffected.
  _closedForWriting = true;
  const std::array<uint8_t, 2> body{1, static_cast<uint8_t>(AlertDescription::closeNotify)};
  if (_writeProtection) {
    (void)queueRecord(ContentType::alert, body);
  } else {
    appendPlaintextRecord(_output, ContentType::alert, kTls12, body);
  }
}

}  // namespace velmo::proxycore::tls
