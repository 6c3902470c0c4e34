/*
 * Encrypts and decrypts TLS 1.3 records for one direction with a single keyed cipher context, an
 * IV and a running sequence number. Each seal or open takes the next nonce, so records must pass
 * through in exactly the order they travel on the wire. Both work at the end of the caller's
 * vector and cut it back to its old size on failure. New traffic keys need a new object, whose
 * sequence number starts again at zero.
 */
#include "proxycore/tls/record_protection.hpp"

#include <openssl/err.h>

#include <array>
#include <limits>
#include <string>

namespace velmo::proxycore::tls {
namespace {

constexpr size_t kTagSize = 16;

}  // namespace

Result<RecordProtection> RecordProtection::create(const CipherSuite& suite, const TrafficKeys& keys) {
  CipherCtxPtr context(EVP_CIPHER_CTX_new());
  // The direction is chosen per record (EVP_CipherInit_ex with enc = 1 or 0); the key is set once here.
  if (!context ||
      EVP_CipherInit_ex(context.get(), suite.cipher(), nullptr, keys.key.data(), nullptr, 1) != 1) {
    return fail(openSslErrorText(std::string("set up ") + std::string(suite.name)));
  }
  return RecordProtection(std::move(context), keys.iv);
}

RecordProtection::RecordProtection(const RecordProtection& other)
    : _context(EVP_CIPHER_CTX_new()), _iv(other._iv), _sequence(other._sequence) {
  // Copying a keyed context fails only when memory runs out.
  if (!_context || EVP_CIPHER_CTX_copy(_context.get(), other._context.get()) != 1) {
    openSslFatal("copy TLS record protection");
  }
}

// The temporary makes the inner assignment a move, so this does not call itself, and the copy has
// its own cipher context before the old one is released.
RecordProtection& RecordProtection::operator=(const RecordProtection& other) {
  if (this != &other) *this = RecordProtection(other);
  return *this;
}

// The IV must be 12 bytes long. The sequence number is XORed big-endian into the last 8: number
// 258 (0x0102) changes byte 11 by 0x02 and byte 10 by 0x01.
Result<std::array<uint8_t, 12>> RecordProtection::nextNonce() {
  // Stops before the counter could wrap, since repeating a nonce under the same key breaks AEAD
  // encryption.
  if (_sequence == std::numeric_limits<uint64_t>::max()) return fail("TLS record sequence number exhausted");
  std::array<uint8_t, 12> nonce{};
  std::copy(_iv.begin(), _iv.end(), nonce.begin());
  for (int i = 0; i < 8; ++i) nonce[11 - i] ^= static_cast<uint8_t>(_sequence >> (8 * i));
  ++_sequence;
  return nonce;
}

Result<> RecordProtection::seal(ContentType type, std::span<const uint8_t> content,
                                std::vector<uint8_t>& out) {
  auto nonce = nextNonce();
  if (!nonce) return fail(nonce.error());
  // The real content type travels encrypted as one byte after the content. For 100 bytes of
  // content the inner length is 101, the body 117 with the tag, and the header's length field 00
  // 75.
  const size_t innerLength = content.size() + 1;
  const size_t bodyLength = innerLength + kTagSize;
  const size_t start = out.size();
  // Growing the vector may move its storage, so `content` must not point into `out`, and the
  // pointers below are taken only afterwards.
  out.resize(start + kRecordHeaderSize + bodyLength);
  uint8_t* header = out.data() + start;
  header[0] = static_cast<uint8_t>(ContentType::applicationData);
  header[1] = 0x03;
  header[2] = 0x03;
  header[3] = static_cast<uint8_t>(bodyLength >> 8);
  header[4] = static_cast<uint8_t>(bodyLength);
  uint8_t* body = header + kRecordHeaderSize;
  const uint8_t innerType = static_cast<uint8_t>(type);

  // The content is encrypted from where it lies, not copied into the record first.
  EVP_CIPHER_CTX* ctx = _context.get();
  // The order is fixed: nonce, then the header as authenticated data (null output), content, type
  // byte, final step, and the tag last, since it exists only after the final step.
  int length = 0;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce->data(), 1) != 1 ||
      EVP_CipherUpdate(ctx, nullptr, &length, header, kRecordHeaderSize) != 1 ||
      EVP_CipherUpdate(ctx, body, &length, content.data(), static_cast<int>(content.size())) != 1 ||
      EVP_CipherUpdate(ctx, body + content.size(), &length, &innerType, 1) != 1 ||
      EVP_CipherFinal_ex(ctx, body + innerLength, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, body + innerLength) != 1) {
    out.resize(start);
    return fail(openSslErrorText("TLS record encryption"));
  }
  return {};
}

Result<OpenedRecord> RecordProtection::open(std::span<const uint8_t, kRecordHeaderSize> header,
                                            std::span<const uint8_t> body, AlertDescription& alert) {
  OpenedRecord record{};
  auto type = openAppending(header, body, alert, record.content);
  if (!type) return fail(type.error());
  record.type = *type;
  return record;
}

Result<ContentType> RecordProtection::openAppending(std::span<const uint8_t, kRecordHeaderSize> header,
                                                    std::span<const uint8_t> body, AlertDescription& alert,
                                                    std::vector<uint8_t>& out) {
  alert = AlertDescription::badRecordMac;
  // The smallest valid body is 17 bytes: the tag and a type byte. A shorter one is refused before
  // it uses up a sequence number.
  if (body.size() < kTagSize + 1) {
    return fail("encrypted TLS record of " + std::to_string(body.size()) + " bytes is too short");
  }
  auto nonce = nextNonce();
  if (!nonce) return fail(nonce.error());
  const size_t innerLength = body.size() - kTagSize;
  const size_t start = out.size();
  out.resize(start + innerLength);
  uint8_t* inner = out.data() + start;
  // OpenSSL's control call takes a non-const pointer, so the tag is copied out of the read-only
  // body.
  std::array<uint8_t, kTagSize> tag{};
  std::copy(body.end() - kTagSize, body.end(), tag.begin());

  // Plaintext is written before the final step checks the tag, so nothing in `inner` may be used
  // until that step succeeds.
  EVP_CIPHER_CTX* ctx = _context.get();
  int length = 0;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce->data(), 0) != 1 ||
      EVP_CipherUpdate(ctx, nullptr, &length, header.data(), kRecordHeaderSize) != 1 ||
      EVP_CipherUpdate(ctx, inner, &length, body.data(), static_cast<int>(innerLength)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_CipherFinal_ex(ctx, inner + length, &length) != 1) {
    // Empties OpenSSL's error queue, so this failure does not show up in the error text of a
    // later, unrelated call.
    ERR_clear_error();
    out.resize(start);
    return fail("TLS record failed authentication (bad_record_mac)");
  }
  // The content type is the last non-zero byte; everything after it is padding.
  size_t end = innerLength;
  while (end > 0 && inner[end - 1] == 0) --end;
  if (end == 0) {
    out.resize(start);
    alert = AlertDescription::unexpectedMessage;
    return fail("encrypted TLS record holds only padding and no content type");
  }
  // For inner bytes 68 69 17 00 00, `end` is 3, the type is 0x17 and the content is the 2 bytes
  // before it.
  const auto type = static_cast<ContentType>(inner[end - 1]);
  const size_t contentLength = end - 1;
  out.resize(start + contentLength);
  // The limit applies to the content alone, after the padding and type byte are gone.
  if (contentLength > kMaxPlaintext) {
    out.resize(start);
    alert = AlertDescription::recordOverflow;
    return fail("TLS record content of " + std::to_string(contentLength) + " bytes exceeds 16384");
  }
  return type;
}

}  // namespace velmo::proxycore::tls
