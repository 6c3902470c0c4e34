// Mux.Cool/XUDP frames and VLESS UDP length framing on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "proxycore/vless/mux_frame.hpp"
#include "proxycore/vless/udp_framing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmo::proxycore::vless;
  const std::span<const uint8_t> input(data, size);
  MuxFrameReader frames;
  frames.append(input);
  // Each frame returned removes at least six bytes, two of length and four of metadata, so the
  // loop ends.
  for (;;) {
    auto frame = frames.next();
    if (!frame || !*frame) break;
    // The encoder needs a destination and refuses larger payloads, so only frames that meet both
    // are encoded again.
    if ((*frame)->destination && (*frame)->data.size() <= kMaxXudpPayload) {
      (void)encodeMuxUdpAnswer((*frame)->session, *(*frame)->destination, (*frame)->data);
    }
  }
  UdpPacketReader packets;
  packets.append(input);
  while (packets.next()) {
  }
  return 0;
}
