/*
 * Runs the server half of a TLS 1.3 handshake and the record traffic after it on byte buffers
 * alone: the caller passes received bytes to receive, calls processRecord until it returns false,
 * and sends what has gathered in the output buffer. The whole server flight is built in accept,
 * which leaves sending under application keys while reading stays under handshake keys until
 * handleFinished accepts the client's Finished. The transcript links the steps: secrets, signature
 * and Finished values are computed over the messages appended so far, so appending and hashing
 * must keep their order.
 */
#include "lab/reality/server_connection.hpp"

#include <brotli/encode.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <string_view>

#include "common/secure_random.hpp"
#include "lab/reality/temporary_certificate.hpp"
#include "proxycore/mlkem/mlkem768.hpp"
#include "proxycore/tls/key_share.hpp"
#include "proxycore/tls/wire.hpp"

namespace velmo::lab::reality {
namespace {

using proxycore::SecretBytes;
using proxycore::tls::ByteWriter;
using proxycore::tls::ContentType;
using proxycore::tls::HandshakeType;
namespace group = proxycore::tls::group;

// The body callback writes into the same writer, and block24 puts the 24-bit length in front of
// what it wrote. A Finished with a 32-byte value comes out as 14 00 00 20 and the value, 36 bytes
// in total.
std::vector<uint8_t> handshakeMessage(HandshakeType type, auto&& body) {
  ByteWriter w;
  w.u8(static_cast<uint8_t>(type));
  w.block24([&] { body(w); });
  return std::move(w.data());
}

// Frames content as a single unencrypted record without splitting it, so the content has to fit
// one record. A ServerHello of 1210 bytes gets the length bytes 04 ba.
void plainRecord(std::vector<uint8_t>& out, ContentType type, std::span<const uint8_t> content) {
  out.insert(out.end(), {static_cast<uint8_t>(type), 3, 3, static_cast<uint8_t>(content.size() >> 8),
                         static_cast<uint8_t>(content.size())});
  out.insert(out.end(), content.begin(), content.end());
}

struct ServerShare {
  uint16_t group = 0;
  std::vector<uint8_t> data;
  SecretBytes secret;
};

// Answers one client share with a fresh X25519 key. A hybrid answer puts the ML-KEM part before
// the X25519 part in both outputs: 1088 + 32 = 1120 bytes of share data and 32 + 32 = 64 bytes of
// secret. The client joins its halves in the same order, so swapping them would give the two sides
// different keys.
Result<ServerShare> answerKeyShare(const ParsedClientHello& hello, bool preferHybrid) {
  const ClientKeyShare* hybrid = nullptr;
  const ClientKeyShare* classical = nullptr;
  for (const ClientKeyShare& share : hello.keyShares) {
    // The size checks are what make the fixed-length spans below valid: 1216 - 1184 leaves exactly
    // the 32 bytes of an X25519 key. A share of the wrong size is passed over as if it had not
    // been offered, and of several usable shares for one group the first wins.
    if (share.group == group::x25519MlKem768 && share.data.size() == 1216 && hybrid == nullptr)
      hybrid = &share;
    if (share.group == group::x25519 && share.data.size() == 32 && classical == nullptr) classical = &share;
  }
  // The condition of the ?: is the whole || expression. Hybrid is taken when preferred and
  // present, or when there is no classical share; with neither present this yields null, which the
  // next check catches.
  const ClientKeyShare* chosen =
      (preferHybrid && hybrid != nullptr) || classical == nullptr ? hybrid : classical;
  if (chosen == nullptr) return fail("client offers neither an X25519MLKEM768 nor an X25519 share");

  auto ephemeral = proxycore::tls::KeyShare::generate(group::x25519);
  if (!ephemeral) return fail(ephemeral.error());
  const auto x25519Public = ephemeral->publicBytes();
  const std::span<const uint8_t> clientX25519 = chosen == hybrid
                                                    ? std::span<const uint8_t>(chosen->data).subspan(1184)
                                                    : std::span<const uint8_t>(chosen->data);
  auto classicalSecret = ephemeral->agreeX25519(std::span<const uint8_t, 32>(clientX25519.data(), 32));
  if (!classicalSecret) return fail(classicalSecret.error());

  ServerShare share;
  share.group = chosen->group;
  if (chosen == hybrid) {
    auto encapsulation = proxycore::mlkem768::encapsulate(std::span<const uint8_t>(chosen->data).first(1184));
    if (!encapsulation) return fail(encapsulation.error());
    share.data.assign(encapsulation->ciphertext.begin(), encapsulation->ciphertext.end());
    share.secret.assign(encapsulation->sharedSecret.bytes.begin(), encapsulation->sharedSecret.bytes.end());
  }
  share.data.insert(share.data.end(), x25519Public.begin(), x25519Public.end());
  share.secret.insert(share.secret.end(), classicalSecret->begin(), classicalSecret->end());
  return share;
}

// Signs what TLS 1.3 prescribes for the server: 64 spaces, the context string, a zero byte and the
// transcript hash. With a 32-byte hash that is 64 + 33 + 1 + 32 = 130 bytes.
Result<std::vector<uint8_t>> signEd25519(EVP_PKEY* key, std::span<const uint8_t> transcriptHash) {
  static constexpr std::string_view context = "TLS 1.3, server CertificateVerify";
  std::vector<uint8_t> content;
  // Reserved up front: GCC 12 misreads the growth of a 64-byte vector as an out-of-bounds move.
  content.reserve(64 + context.size() + 1 + transcriptHash.size());
  content.assign(64, 0x20);
  content.insert(content.end(), context.begin(), context.end());
  content.push_back(0);
  content.insert(content.end(), transcriptHash.begin(), transcriptHash.end());
  proxycore::MdCtxPtr ctx(EVP_MD_CTX_new());
  std::vector<uint8_t> signature(64);
  size_t length = signature.size();
  // Ed25519 does its own hashing, so the digest argument is null and the content goes through the
  // one-shot EVP_DigestSign instead of update calls.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, content.data(), content.size()) != 1) {
    return fail(openSslErrorText("sign CertificateVerify"));
  }
  return signature;
}

// RFC 8879 with brotli: algorithm, uncompressed length, compressed bytes.
Result<std::vector<uint8_t>> compressCertificateBody(std::span<const uint8_t> body) {
  std::vector<uint8_t> compressed(BrotliEncoderMaxCompressedSize(body.size()));
  size_t length = compressed.size();
  if (BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                            body.data(), &length, compressed.data()) != BROTLI_TRUE) {
    return fail("brotli compression of the certificate failed");
  }
  // The buffer was sized for the worst case; length now holds the real compressed size.
  compressed.resize(length);
  return handshakeMessage(HandshakeType::compressedCertificate, [&](ByteWriter& w) {
    w.u16(2);
    w.u24(static_cast<uint32_t>(body.size()));
    w.block24([&] { w.bytes(compressed); });
  });
}

}  // namespace

Result<std::unique_ptr<ServerConnection>> ServerConnection::accept(
    const RealityServerConfig& config, const ParsedClientHello& hello,
    const proxycore::reality::AuthKey& authKey) {
  uint16_t suiteId = 0;
  // The configured suite is tried first, then the three standard ones in order. If 0x1303 is
  // configured and the client offers 0x1301 and 0x1302, the result is 0x1301. With no match
  // suiteId stays 0.
  for (uint16_t candidate : {config.cipherSuite, uint16_t{0x1301}, uint16_t{0x1302}, uint16_t{0x1303}}) {
    if (std::find(hello.cipherSuites.begin(), hello.cipherSuites.end(), candidate) !=
        hello.cipherSuites.end()) {
      suiteId = candidate;
      break;
    }
  }
  const auto* suite = proxycore::tls::findCipherSuite(suiteId);
  if (suite == nullptr) return fail("client offers no TLS 1.3 cipher suite");
  auto share = answerKeyShare(hello, config.preferHybrid);
  if (!share) return fail(share.error());
  auto certificate = makeTemporaryCertificate(config.hmacSignedCertificate ? &authKey : nullptr);
  if (!certificate) return fail(certificate.error());

  // The constructor is private, so make_unique cannot be used. The connection keeps a reference to
  // the suite, which must therefore outlive it and its copies.
  std::unique_ptr<ServerConnection> c(new ServerConnection(*suite));
  c->_group = share->group;
  std::array<uint8_t, 32> random{};
  if (auto drawn = secureRandom(random); !drawn) return fail(drawn.error());

  const auto serverHello = handshakeMessage(HandshakeType::serverHello, [&](ByteWriter& w) {
    // TLS 1.3 keeps the old version field at TLS 1.2 and names the real version in
    // supported_versions. The client also checks that its session id comes back unchanged.
    w.u16(proxycore::tls::kTls12);
    w.bytes(random);
    w.block8([&] { w.bytes(hello.sessionId); });
    w.u16(suite->id);
    w.u8(0);
    w.block16([&] {
      w.u16(proxycore::tls::extension::supportedVersions);
      w.block16([&] { w.u16(proxycore::tls::kTls13); });
      w.u16(proxycore::tls::extension::keyShare);
      w.block16([&] {
        w.u16(share->group);
        w.block16([&] { w.bytes(share->data); });
      });
    });
  });
  // The transcript takes bare handshake messages without record headers, and the ChangeCipherSpec
  // record stays out of it.
  c->_transcript = hello.message;
  c->_transcript.insert(c->_transcript.end(), serverHello.begin(), serverHello.end());
  plainRecord(c->_output, ContentType::handshake, serverHello);
  plainRecord(c->_output, ContentType::changeCipherSpec, std::array<uint8_t, 1>{1});

  // Must run while the transcript ends at ServerHello, because the handshake secrets are bound to
  // that hash.
  c->_keys.deriveHandshakeSecrets(share->secret, c->transcriptHash());
  auto write = proxycore::tls::RecordProtection::create(
      *suite, c->_keys.trafficKeys(c->_keys.serverHandshakeSecret()));
  auto read = proxycore::tls::RecordProtection::create(
      *suite, c->_keys.trafficKeys(c->_keys.clientHandshakeSecret()));
  if (!write || !read) return fail("set up handshake keys");
  c->_write = std::move(*write);
  c->_read = std::move(*read);

  std::vector<std::vector<uint8_t>> flight;
  // No ALPN: a REALITY server never negotiates one.
  flight.push_back(handshakeMessage(HandshakeType::encryptedExtensions, [](ByteWriter& w) { w.u16(0); }));
  // Holds the Certificate body without its handshake header, since compression works on the body
  // alone: an empty request context, then a list of one certificate with no extensions.
  ByteWriter certificateBody;
  certificateBody.u8(0);
  certificateBody.block24([&] {
    certificateBody.block24([&] { certificateBody.bytes(certificate->der); });
    certificateBody.u16(0);
  });
  if (config.compressCertificate) {
    auto compressed = compressCertificateBody(certificateBody.data());
    if (!compressed) return fail(compressed.error());
    flight.push_back(std::move(*compressed));
  } else {
    flight.push_back(handshakeMessage(HandshakeType::certificate,
                                      [&](ByteWriter& w) { w.bytes(certificateBody.data()); }));
  }
  // Whichever certificate form was chosen enters the transcript as sent, so a compressed one is
  // hashed compressed. CertificateVerify cannot join this loop, because its signature covers the
  // hash up to and including the certificate.
  for (const auto& message : flight) {
    c->_transcript.insert(c->_transcript.end(), message.begin(), message.end());
    if (auto sealed = c->seal(ContentType::handshake, message); !sealed) return fail(sealed.error());
  }
  auto signature = signEd25519(certificate->key.get(), c->transcriptHash());
  if (!signature) return fail(signature.error());
  const auto verify = handshakeMessage(HandshakeType::certificateVerify, [&](ByteWriter& w) {
    w.u16(proxycore::tls::signature::ed25519);
    w.block16([&] { w.bytes(*signature); });
  });
  c->_transcript.insert(c->_transcript.end(), verify.begin(), verify.end());
  if (auto sealed = c->seal(ContentType::handshake, verify); !sealed) return fail(sealed.error());
  const SecretBytes verifyData =
      c->_keys.finishedVerifyData(c->_keys.serverHandshakeSecret(), c->transcriptHash());
  const auto finished =
      handshakeMessage(HandshakeType::finished, [&](ByteWriter& w) { w.bytes(verifyData); });
  c->_transcript.insert(c->_transcript.end(), finished.begin(), finished.end());
  if (auto sealed = c->seal(ContentType::handshake, finished); !sealed) return fail(sealed.error());

  // The application secrets cover the transcript through the server's Finished. The sending keys
  // may change only now, since Finished itself had to be sealed under the handshake keys.
  c->_keys.deriveApplicationSecrets(c->transcriptHash());
  auto application = proxycore::tls::RecordProtection::create(
      *suite, c->_keys.trafficKeys(c->_keys.serverApplicationSecret()));
  if (!application) return fail(application.error());
  c->_write = std::move(*application);
  // The reference sends an empty application-data record in its first flight; clients must skip it.
  if (auto sealed = c->seal(ContentType::applicationData, {}); !sealed) return fail(sealed.error());
  return c;
}

std::vector<uint8_t> ServerConnection::transcriptHash() const {
  std::vector<uint8_t> hash(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(_transcript.data(), _transcript.size(), hash.data(), &length, _suite.hash(), nullptr) != 1) {
    openSslFatal("transcript hash");
  }
  hash.resize(length);
  return hash;
}

// Appends one protected record to the output. Needs _write to be set, which accept does before its
// first call; records must be sent in the order they were sealed because TLS numbers them
// implicitly.
Result<> ServerConnection::seal(ContentType type, std::span<const uint8_t> content) {
  return _write->seal(type, content, _output);
}

// Drops the records already consumed before appending, so spans into _input do not survive this
// call.
void ServerConnection::receive(std::span<const uint8_t> bytes) {
  _input.erase(_input.begin(), _input.begin() + static_cast<long>(_inputRead));
  _inputRead = 0;
  _input.insert(_input.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> ServerConnection::takeOutput() {
  std::vector<uint8_t> out;
  out.swap(_output);
  return out;
}

// Whatever out still holds is discarded, so it must have been sent before.
void ServerConnection::swapOutput(std::vector<uint8_t>& out) {
  out.clear();
  out.swap(_output);
}

// Expects the Finished message alone in its record. The transcript still ends at the server's
// Finished, as the client's value requires. The size test comes first because the constant-time
// comparison reads expected.size() bytes. Reading moves to application keys only after a match, as
// this message itself came under handshake keys.
Result<> ServerConnection::handleFinished(std::span<const uint8_t> content) {
  const SecretBytes expected = _keys.finishedVerifyData(_keys.clientHandshakeSecret(), transcriptHash());
  if (content.size() != 4 + expected.size() || content[0] != static_cast<uint8_t>(HandshakeType::finished) ||
      CRYPTO_memcmp(content.data() + 4, expected.data(), expected.size()) != 0) {
    return fail("client Finished does not verify");
  }
  auto read =
      proxycore::tls::RecordProtection::create(_suite, _keys.trafficKeys(_keys.clientApplicationSecret()));
  if (!read) return fail(read.error());
  _read = std::move(*read);
  _established = true;
  return {};
}

// Handles at most one record. A header ending in 00 45 announces 69 bytes, so 74 must be buffered;
// with fewer it returns false and consumes nothing, and the caller can add bytes and call again.
Result<bool> ServerConnection::processRecord() {
  const auto input = std::span<const uint8_t>(_input).subspan(_inputRead);
  if (input.size() < 5) return false;
  const size_t length = (size_t{input[3]} << 8) | input[4];
  if (length > proxycore::tls::kMaxCiphertext) return fail("client record too long");
  if (input.size() < 5 + length) return false;
  _inputRead += 5 + length;
  const auto type = static_cast<ContentType>(input[0]);
  // Clients may send an unencrypted ChangeCipherSpec for middlebox compatibility, so it is skipped
  // during the handshake; once established it is an error.
  if (type == ContentType::changeCipherSpec && !_established) return true;
  if (type != ContentType::applicationData) return fail("unexpected plaintext record from the client");
  proxycore::tls::AlertDescription alert{};
  const auto header = input.first<5>();
  const auto body = input.subspan(5, length);
  std::vector<uint8_t> content;
  ContentType inner{};
  // Established application data stays in _plaintext for readApplicationData to collect; before
  // that, the record can only lead to Finished, an alert or an error.
  if (_established) {
    auto opened = _plaintext.openRecord(*_read, header, body, alert, content);
    if (!opened) return fail(opened.error());
    if (*opened == ContentType::applicationData) return true;
    inner = *opened;
  } else {
    auto opened = _read->open(header, body, alert);
    if (!opened) return fail(opened.error());
    inner = opened->type;
    content = std::move(opened->content);
  }
  // Any alert marks the peer as closed, whatever its level; the description is kept only when the
  // content has the regular two bytes.
  if (inner == ContentType::alert) {
    if (content.size() == 2) _receivedAlert = content[1];
    _peerClosed = true;
    return true;
  }
  if (!_established) {
    if (inner != ContentType::handshake) return fail("client sent data before its Finished");
    if (auto finished = handleFinished(content); !finished) return fail(finished.error());
    return true;
  }
  return fail("unexpected record after the handshake");
}

size_t ServerConnection::readApplicationData(std::span<uint8_t> out) { return _plaintext.read(out); }

// Splits data into records of at most kMaxPlaintext bytes; empty data produces none. If sealing
// fails midway, the records sealed earlier remain in the output.
Result<> ServerConnection::writeApplicationData(std::span<const uint8_t> data) {
  while (!data.empty()) {
    const auto chunk = data.first(std::min(data.size(), proxycore::tls::kMaxPlaintext));
    if (auto sealed = seal(ContentType::applicationData, chunk); !sealed) return sealed;
    data = data.subspan(chunk.size());
  }
  return {};
}

// Warning level, close_notify. This only queues the alert, so the caller still has to take the
// output and send it.
void ServerConnection::close() { (void)seal(ContentType::alert, std::array<uint8_t, 2>{1, 0}); }

}  // namespace velmo::lab::reality
