#pragma once
// A layer-3 TUN device: every read yields one IP packet and every write takes one, with no link-layer or
// packet-information header in front. Linux backs it with /dev/net/tun, Windows with a Wintun adapter.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "common/result.hpp"

namespace boost::asio {
class io_context;
}

namespace velmo::tun {

struct TunOptions {
  // Linux: the interface name (at most 15 bytes; no "/", ":" or white space). Windows: the adapter name,
  // which Windows also shows as the friendly name and from which the adapter's GUID is derived.
  std::string name;
  // Linux: the interface alias (ifalias) that `ip link` shows. Windows ignores it.
  std::string alias;
  uint32_t mtu = 1420;
  // Linux: let the kernel hand over TCP segments of up to 64 KiB in one read (split here into packets of
  // at most mtu() bytes) and leave checksums of outgoing packets to this side, which saves most of the
  // per-packet cost of bulk TCP. Windows ignores it.
  bool offloads = false;
};

// The service's own tunnel adapter: "velmo0" with the alias "velmo VPN" on Linux (interface names cannot
// hold blanks there) and offloads on, "velmo VPN" on Windows.
[[nodiscard]] TunOptions serviceTunOptions(uint32_t mtu);

// Called with the size of the packet read, or with an error; std::errc::operation_canceled after close().
using ReadHandler = std::move_only_function<void(std::error_code, std::size_t)>;
// Called with the number of packets read, or with an error.
using BatchReadHandler = std::move_only_function<void(std::error_code, std::size_t count)>;

class TunDevice {
 public:
  TunDevice() = default;
  TunDevice(const TunDevice&) = delete;
  TunDevice& operator=(const TunDevice&) = delete;
  virtual ~TunDevice() = default;  // closes the device

  [[nodiscard]] virtual const std::string& name() const = 0;
  [[nodiscard]] virtual uint32_t mtu() const = 0;
  // The OS interface index (Linux ifindex, Windows IF_INDEX).
  [[nodiscard]] virtual uint32_t interfaceIndex() const = 0;
  // The Windows NET_LUID value that IP Helper calls take; 0 on Linux.
  [[nodiscard]] virtual uint64_t luid() const = 0;

  // Reads one packet into `buffer` and then calls `handler` on the io_context the device was opened
  // with (never from inside this call). A packet longer than the buffer is cut, so pass at least mtu()
  // bytes. At most one read may be outstanding; asyncRead may be called from any thread.
  virtual void asyncRead(std::span<uint8_t> buffer, ReadHandler handler) = 0;

  // Reads as many packets as are ready, waiting for the first: at least one and at most buffers.size(),
  // which must not be 0. Packet i goes to buffers[i], its size to sizes[i] (sizes has as many elements
  // as buffers). The spans, and the memory they name, must stay valid until the handler runs. Same rules
  // as asyncRead otherwise; reads of either kind take turns, one at a time. With offloads, give at least
  // 64 buffers of mtu() bytes, so one large TCP segment from the kernel fits in one batch. This base
  // version reads a single packet.
  virtual void asyncReadBatch(std::span<const std::span<uint8_t>> buffers, std::span<std::size_t> sizes,
                              BatchReadHandler handler);

  // Hands one IP packet to the OS. Safe to call from several threads at once and alongside reads.
  [[nodiscard]] virtual Result<> write(std::span<const uint8_t> packet) = 0;

  // Writes the packets in order; one that fails (a malformed packet, say) does not keep the others back.
  // Returns the first failure. With offloads, TCP segments of one flow may reach the OS joined into one.
  [[nodiscard]] virtual Result<> writeBatch(std::span<const std::span<const uint8_t>> packets);

  // Removes the interface (with its addresses and routes) and completes a pending read with
  // operation_canceled. Idempotent; writes afterwards fail. Destroy the device only after that read's
  // handler has run (or the io_context has stopped for good), as with any Asio object.
  virtual void close() = 0;
};

// Creates the interface and serves it on `io`. On Linux the interface also gets its MTU and alias and is
// brought up; a Wintun adapter is up once created and gets its MTU from the network setup.
[[nodiscard]] Result<std::unique_ptr<TunDevice>> openTun(boost::asio::io_context& io, TunOptions options);

}  // namespace velmo::tun
