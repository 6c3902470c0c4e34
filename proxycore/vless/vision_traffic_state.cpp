/*
 * Follows the ServerHello across buffers, by a countdown of its record's bytes, to decide whether
 * the inner traffic may leave the outer TLS. A verdict sets packetsToFilter to zero, which reader
 * and writer both test.
 */
#include "proxycore/vless/vision_traffic_state.hpp"

#include <algorithm>
#include <array>

namespace velmo::proxycore::vless {
namespace {

constexpr std::array<uint8_t, 6> kTls13SupportedVersions{0x00, 0x2B, 0x00, 0x02, 0x03, 0x04};
constexpr uint8_t kHandshakeRecord = 0x16;
constexpr uint8_t kServerHello = 0x02;
constexpr uint8_t kClientHello = 0x01;

// TLS_AES_128_CCM_8_SHA256 (0x1305) and suites outside TLS 1.3's list keep the stream padded.
bool allowsDirectCopy(uint16_t cipher) { return cipher >= 0x1301 && cipher <= 0x1304; }

}  // namespace

bool VisionTrafficState::filter(std::span<const uint8_t> buffer) {
  --packetsToFilter;
  if (buffer.size() >= 6) {
    if (buffer[0] == kHandshakeRecord && buffer[1] == 0x03 && buffer[2] == 0x03 &&
        buffer[5] == kServerHello) {
      // Length bytes 00 7A give 122, plus 5 for the record header: 127 bytes to see.
      remainingServerHello = (buffer[3] << 8 | buffer[4]) + 5;
      isTls12OrAbove = true;
      isTls = true;
      if (buffer.size() >= 79 && remainingServerHello >= 79) {
        const size_t sessionIdLength = buffer[43];
        // A 32-byte session id puts the suite at 76; the length byte can reach 255, hence the
        // bounds check.
        const size_t at = 44 + sessionIdLength;
        if (at + 2 <= buffer.size()) cipher = static_cast<uint16_t>(buffer[at] << 8 | buffer[at + 1]);
      }
    } else if (buffer[0] == kHandshakeRecord && buffer[1] == 0x03 && buffer[5] == kClientHello) {
      isTls = true;
    }
  }
  if (remainingServerHello > 0) {
    const size_t end = std::min(static_cast<size_t>(remainingServerHello), buffer.size());
    // Goes below zero when the buffer runs past the record: 127 less 1400 is -1273.
    remainingServerHello -= static_cast<int32_t>(std::min<size_t>(buffer.size(), INT32_MAX));
    const auto hello = buffer.first(end);
    if (!std::ranges::search(hello, kTls13SupportedVersions).empty()) {
      enableXtls = allowsDirectCopy(cipher);
      packetsToFilter = 0;
      return true;
    }
    if (remainingServerHello <= 0) {
      packetsToFilter = 0;  // TLS 1.2: the records stay inside the outer TLS
      return true;
    }
  }
  return false;
}

}  // namespace velmo::proxycore::vless
