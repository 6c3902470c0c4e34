#pragma once
// Decrypted application data waiting to be read, on either end of a TLS connection. Records are opened
// straight onto its end and reads take from the front by offset; the storage is emptied only once all of
// it has been read, so neither a record nor a read moves the bytes still waiting; then it is released, so
// a connection waiting for data holds none.

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "proxycore/tls/record_protection.hpp"

namespace velmo::proxycore::tls {

class PlaintextBuffer {
 public:
  [[nodiscard]] size_t available() const noexcept { return _bytes.size() - _read; }
  // Copies as much as fits into `out` and returns how much that was.
  [[nodiscard]] size_t read(std::span<uint8_t> out);
  // Everything still waiting, leaving the buffer empty.
  [[nodiscard]] std::vector<uint8_t> takeAll();

  // Opens one record with `protection`. Application data stays here to be read; the content of any other
  // type goes to `otherContent` and leaves the buffer as it was, as does a failure.
  [[nodiscard]] Result<ContentType> openRecord(RecordProtection& protection,
                                               std::span<const uint8_t, kRecordHeaderSize> header,
                                               std::span<const uint8_t> body, AlertDescription& alert,
                                               std::vector<uint8_t>& otherContent);

 private:
  std::vector<uint8_t> _bytes;
  size_t _read = 0;  // of `_bytes`, the prefix already read
};

}  // namespace velmo::proxycore::tls
