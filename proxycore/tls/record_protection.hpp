#pragma once
// One direction of the TLS 1.3 record protection: AEAD with nonce = IV xor sequence number, the real
// content type inside the ciphertext, and optional zero padding.

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "proxycore/crypto/openssl_ptr.hpp"
#include "proxycore/tls/cipher_suite.hpp"
#include "proxycore/tls/constants.hpp"
#include "proxycore/tls/key_schedule.hpp"

namespace velmo::proxycore::tls {

struct OpenedRecord {
  ContentType type;
  std::vector<uint8_t> content;
};

class RecordProtection {
 public:
  [[nodiscard]] static Result<RecordProtection> create(const CipherSuite& suite, const TrafficKeys& keys);

  // A copy goes on from the same key and sequence number but on a cipher context of its own, so the two
  // never disturb each other's record in flight.
  RecordProtection(const RecordProtection& other);
  RecordProtection& operator=(const RecordProtection& other);
  RecordProtection(RecordProtection&&) noexcept = default;
  RecordProtection& operator=(RecordProtection&&) noexcept = default;
  ~RecordProtection() = default;

  // Appends one complete record (header and ciphertext) carrying `content` of the given type.
  [[nodiscard]] Result<> seal(ContentType type, std::span<const uint8_t> content, std::vector<uint8_t>& out);
  // Opens the body of an application_data record whose 5-byte header is `header`. On failure `alert`
  // names the alert the peer should get.
  [[nodiscard]] Result<OpenedRecord> open(std::span<const uint8_t, kRecordHeaderSize> header,
                                          std::span<const uint8_t> body, AlertDescription& alert);
  // The same, decrypting straight onto the end of `out` (whose bytes so far stay as they are): the
  // content is what `out` gained. On failure `out` is as it was.
  [[nodiscard]] Result<ContentType> openAppending(std::span<const uint8_t, kRecordHeaderSize> header,
                                                  std::span<const uint8_t> body, AlertDescription& alert,
                                                  std::vector<uint8_t>& out);

 private:
  RecordProtection(CipherCtxPtr context, SecretBytes iv) : _context(std::move(context)), _iv(std::move(iv)) {}
  [[nodiscard]] Result<std::array<uint8_t, 12>> nextNonce();

  CipherCtxPtr _context;
  SecretBytes _iv;
  uint64_t _sequence = 0;
};

}  // namespace velmo::proxycore::tls
