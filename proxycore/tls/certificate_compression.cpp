/*
 * Parses the whole message first, then inflates it in one call into a buffer of exactly the
 * announced size. `alert` is set ahead of each group of checks, so every failing return leaves the
 * alert that fits it.
 */
#include "proxycore/tls/certificate_compression.hpp"

#include <brotli/decode.h>

#include <string>

#include "proxycore/tls/wire.hpp"

namespace velmo::proxycore::tls {
namespace {

constexpr uint16_t kBrotli = 2;

}  // namespace

Result<std::vector<uint8_t>> decompressCertificate(std::span<const uint8_t> body, AlertDescription& alert) {
  alert = AlertDescription::decodeError;
  ByteReader r(body);
  uint16_t algorithm = 0;
  uint32_t uncompressedLength = 0;
  std::span<const uint8_t> compressed;
  if (!r.u16(algorithm) || !r.u24(uncompressedLength) || !r.vector24(compressed) || !r.empty() ||
      compressed.empty()) {
    return fail("malformed CompressedCertificate");
  }
  if (algorithm != kBrotli) {
    alert = AlertDescription::illegalParameter;
    return fail("server compressed its certificate with algorithm " + std::to_string(algorithm) +
                ", which was not offered");
  }
  alert = AlertDescription::badCertificate;
  // Checked before the allocation below: the 24-bit field can claim up to 16777215 bytes, but
  // nothing above 1048576 gets a buffer.
  if (uncompressedLength == 0 || uncompressedLength > kMaxUncompressedCertificate) {
    return fail("compressed certificate claims " + std::to_string(uncompressedLength) + " bytes");
  }
  std::vector<uint8_t> out(uncompressedLength);
  // Goes in as the room available and comes back as the bytes written. A shorter result can still
  // decode successfully, hence the comparison with the announced length.
  size_t decoded = out.size();
  if (BrotliDecoderDecompress(compressed.size(), compressed.data(), &decoded, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != uncompressedLength) {
    return fail("compressed certificate does not decompress to the " + std::to_string(uncompressedLength) +
                " bytes it claims");
  }
  return out;
}

}  // namespace velmo::proxycore::tls
