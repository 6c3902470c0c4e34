/*
 * Keeps decrypted bytes in one vector with a read offset: openRecord grows the end, while read and
 * takeAll consume from the offset. Whenever the offset reaches the end, both are reset together,
 * so the offset never exceeds the vector's size.
 */
#include "proxycore/tls/plaintext_buffer.hpp"

#include <algorithm>

namespace velmo::proxycore::tls {

size_t PlaintextBuffer::read(std::span<uint8_t> out) {
  // With 10 bytes stored, 4 already read and room for 4, this copies bytes 4 to 7 and leaves 2
  // waiting.
  const size_t count = std::min(out.size(), available());
  std::copy_n(_bytes.begin() + static_cast<ptrdiff_t>(_read), count, out.begin());
  _read += count;
  if (_read == _bytes.size()) {
    std::vector<uint8_t>().swap(_bytes);  // a connection waiting for data holds no record's room
    _read = 0;
  }
  return count;
}

std::vector<uint8_t> PlaintextBuffer::takeAll() {
  std::vector<uint8_t> rest(_bytes.begin() + static_cast<ptrdiff_t>(_read), _bytes.end());
  std::vector<uint8_t>().swap(_bytes);
  _read = 0;
  return rest;
}

Result<ContentType> PlaintextBuffer::openRecord(RecordProtection& protection,
                                                std::span<const uint8_t, kRecordHeaderSize> header,
                                                std::span<const uint8_t> body, AlertDescription& alert,
                                                std::vector<uint8_t>& otherContent) {
  // A record's type is known only after decryption, so other content lands here too and is cut off
  // again from this mark.
  const size_t before = _bytes.size();
  auto type = protection.openAppending(header, body, alert, _bytes);
  if (!type || *type == ContentType::applicationData) return type;
  otherContent.assign(_bytes.begin() + static_cast<ptrdiff_t>(before), _bytes.end());
  _bytes.resize(before);
  return type;
}

}  // namespace velmo::proxycore::tls
