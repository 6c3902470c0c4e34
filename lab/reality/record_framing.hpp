#pragma once
// The TLS record framing both the ClientHello reader and the session stream cut their input by.

#include <cstddef>
#include <cstdint>
#include <span>

#include "proxycore/tls/constants.hpp"

namespace velmo::lab::reality {

// Size of the whole record at the front of `bytes`, or 0 while its header is incomplete.
[[nodiscard]] inline size_t frontRecordSize(std::span<const uint8_t> bytes) {
  if (bytes.size() < proxycore::tls::kRecordHeaderSize) return 0;
  return proxycore::tls::kRecordHeaderSize + ((size_t{bytes[3]} << 8) | bytes[4]);
}

}  // namespace velmo::lab::reality
