#pragma once
// RFC 8879 certificate compression, receiving side: a CompressedCertificate message back into the body of
// the Certificate message it stands for. Brotli is the one algorithm the Chrome hello offers.

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "proxycore/tls/constants.hpp"

namespace velmo::proxycore::tls {

// Larger than any real chain; a compressed message claiming more is refused before anything is inflated.
inline constexpr size_t kMaxUncompressedCertificate = 1u << 20;

// On failure `alert` is the alert to send: illegal_parameter for an algorithm that was not offered,
// bad_certificate for data that does not decompress to the announced length.
[[nodiscard]] Result<std::vector<uint8_t>> decompressCertificate(std::span<const uint8_t> body,
                                                                 AlertDescription& alert);

}  // namespace velmo::proxycore::tls
