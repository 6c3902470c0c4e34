#pragma once
// The seam between XTLS Vision and the outer TLS or REALITY layer beneath it. Once Vision has seen the
// inner traffic to be TLS 1.3, it stops using the outer encryption, one direction at a time, and the inner
// TLS records travel on the bare TCP connection. Only the outer layer knows its own buffers and socket,
// so it offers the switch; Vision decides when.

#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "proxycore/stream/byte_stream.hpp"

namespace velmo::proxycore::vless {

class DirectSwitchableStream : public ByteStream {
 public:
  // Called after the write that carried Vision's "direct" frame has completed. From then on write() puts
  // the bytes on the transport unchanged, and this direction never again sends anything of the outer
  // layer's own: no alert, no close_notify, no KeyUpdate (the peer would read it as inner data).
  // shutdown() then only ends the transport's sending direction.
  [[nodiscard]] virtual Result<> switchWritesToDirect() = 0;

  // Called once Vision has consumed the whole "direct" frame. Returns what the outer layer has received
  // but not handed up: decrypted plaintext first, then transport bytes not yet decrypted (the peer sent
  // those raw already). From then on readSome() returns transport bytes unchanged. For this to be exact
  // the outer layer must decrypt its records one at a time, never ahead of what readSome() hands out.
  [[nodiscard]] virtual Result<std::vector<uint8_t>> switchReadsToDirect() = 0;

  // Called when Vision has stopped looking for a "direct" frame in the received direction (it may be
  // called again): no switch can follow, so the outer layer may decrypt ahead and fill one read from
  // several records.
  virtual void readsStayLayered() {}
};

}  // namespace velmo::proxycore::vless
