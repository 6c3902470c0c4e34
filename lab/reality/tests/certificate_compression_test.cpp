// The client's side of RFC 8879: a brotli CompressedCertificate inflates to exactly the length it
// announces, or the handshake ends with the alert the RFC names.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "proxycore/tls/certificate_compression.hpp"
#include "proxycore/tls/wire.hpp"

namespace velmo::proxycore::tls {
namespace {

std::vector<uint8_t> brotli(std::span<const uint8_t> data) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()));
  size_t length = out.size();
  EXPECT_EQ(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                  data.size(), data.data(), &length, out.data()),
            BROTLI_TRUE);
  out.resize(length);
  return out;
}

// Builds the message body without the handshake header. The claimed length is independent of the
// data, so a case can announce a size that is not true.
std::vector<uint8_t> message(uint16_t algorithm, uint32_t claimed, std::span<const uint8_t> compressed) {
  ByteWriter w;
  w.u16(algorithm);
  w.u24(claimed);
  w.block24([&] { w.bytes(compressed); });
  return std::move(w.data());
}

// First proves that an honest message restores the body, then varies one thing at a time from it,
// so each refusal can be traced to that change.
TEST(CertificateCompression, InflatesToTheAnnouncedLengthOrFails) {
  const std::vector<uint8_t> body(3000, 0x42);
  const auto compressed = brotli(body);
  AlertDescription alert{};
  auto inflated = decompressCertificate(message(2, 3000, compressed), alert);
  ASSERT_TRUE(inflated.has_value()) << inflated.error().text();
  EXPECT_EQ(*inflated, body);

  const std::vector<uint8_t> garbage(40, 0xff);
  // The claims of 3001 and 2999 sit one byte either side of the real 3000, which shows that the
  // length must match exactly in both directions. The truncated message holds the algorithm and
  // two of the three length bytes.
  const struct {
    const char* name;
    std::vector<uint8_t> message;
    AlertDescription alert;
    const char* error;
  } cases[] = {
      {"zlib, never offered", message(1, 3000, compressed), AlertDescription::illegalParameter,
       "algorithm 1, which was not offered"},
      {"shorter than claimed", message(2, 3001, compressed), AlertDescription::badCertificate,
       "does not decompress to the 3001 bytes"},
      {"longer than claimed", message(2, 2999, compressed), AlertDescription::badCertificate,
       "does not decompress to the 2999 bytes"},
      {"not brotli", message(2, 3000, garbage), AlertDescription::badCertificate, "does not decompress"},
      {"claims too much", message(2, kMaxUncompressedCertificate + 1, compressed),
       AlertDescription::badCertificate, "claims 1048577 bytes"},
      {"truncated", {0, 2, 0, 0x0b}, AlertDescription::decodeError, "malformed CompressedCertificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = decompressCertificate(c.message, alert);
    ASSERT_FALSE(refused.has_value());
    // Looks for a fragment of the error text, so wording around it may change; the fragments with
    // numbers also pin the algorithm or length being reported.
    EXPECT_NE(refused.error().text().find(c.error), std::string::npos) << refused.error().text();
    EXPECT_EQ(alert, c.alert);
  }
}

}  // namespace
}  // namespace velmo::proxycore::tls
