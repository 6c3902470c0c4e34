#pragma once
// What XTLS Vision learns about the inner traffic, shared by the reader and the writer of one connection:
// whether it is TLS, whether it is TLS 1.3 with a cipher suite that may go direct, and how many more
// buffers (of either direction) are looked at before it stops looking.

#include <cstdint>
#include <span>

namespace velmo::proxycore::vless {

struct VisionTrafficState {
  int packetsToFilter = 8;
  bool isTls = false;
  bool isTls12OrAbove = false;
  bool enableXtls = false;  // TLS 1.3 with a suite whose records may be copied directly
  int32_t remainingServerHello = 0;
  uint16_t cipher = 0;

  // Looks at one buffer about to be padded or just unpadded; call while packetsToFilter > 0. True once the
  // ServerHello has told the TLS version: nothing later in the same write needs a look.
  bool filter(std::span<const uint8_t> buffer);
};

}  // namespace velmo::proxycore::vless
