#pragma once
// The proxy core: a TUN inbound whose every TCP connection and UDP flow leaves through one VLESS outbound
// (tag "proxy") over REALITY, on raw TCP or XHTTP. Its only input is the JSON document the service writes
// (a "tun" inbound with name and MTU, one "vless" outbound, "stats" with the outbound policy flags).
//
//   auto core = ProxyCore::load(json);      // parses and checks; nothing is opened
//   core.value()->start();                  // TUN adapter up with the configured name and MTU, serving
//   core.value()->counter("outbound>>>proxy>>>traffic>>>downlink");
//   co_spawn(core.value()->executor(), core.value()->dialTcp("tcp:example.com:443"), ...);
//   core.value()->close();                  // TUN adapter gone, every flow ended
//
// The core runs on its own thread(s) with an io_context of its own, started by start() and joined by
// close(). Every socket it opens carries the service's mark (SO_MARK 0x564d on Linux), so the kill
// switch lets the tunnel's own traffic out.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "proxycore/stream/byte_stream.hpp"

namespace velmo::proxycore {

class ProxyCore {
 public:
  // Parses and checks the document; a bad one fails with the reason ("proxy core configuration: ...").
  [[nodiscard]] static Result<std::unique_ptr<ProxyCore>> load(std::string_view configJson);
  virtual ~ProxyCore() = default;  // closes

  // Creates the TUN adapter with the configured name and MTU and serves it. On Linux the name the
  // service's adapter has on Windows ("velmo VPN") stands for the service adapter, "velmo0" with the
  // alias "velmo VPN" (Linux names cannot hold blanks). Fails (and leaves nothing open) when the adapter
  // cannot be created; a second call fails.
  [[nodiscard]] virtual Result<> start() = 0;
  // Removes the TUN adapter, ends every flow and dial, and joins the core's threads. Idempotent; safe
  // from any thread except the core's own.
  virtual void close() = 0;

  // The three numbers of the core's version (also the client version REALITY announces to the node).
  [[nodiscard]] static std::array<int, 3> version();

  // The statistics: "outbound>>>proxy>>>traffic>>>downlink" (bytes received through the outbound) and
  // "outbound>>>proxy>>>traffic>>>uplink" (bytes sent, and the packets applications sent into flows whose
  // way through the node never opened: TCP SYNs and unread UDP datagrams, whole). nullopt for a name the
  // core does not keep, including both when the document has no "stats" or the policy does not switch the
  // counter on.
  // Thread-safe.
  [[nodiscard]] virtual std::optional<uint64_t> counter(std::string_view name) const = 0;

  // The executor the core's flows and outbound run on (valid from load() until destruction). dialTcp()
  // must be awaited on it, and the stream it gives must be used and destroyed on it.
  [[nodiscard]] virtual boost::asio::any_io_executor executor() const = 0;

  // A TCP stream through the outbound "proxy" to "tcp:host:port" (host a name or an IP literal, IPv6 in
  // brackets); the host is resolved by the node, never here. Fails for another form of destination,
  // before start() and after close().
  [[nodiscard]] virtual boost::asio::awaitable<Result<std::unique_ptr<ByteStream>>> dialTcp(
      std::string_view destination) = 0;

  // The TUN adapter once started: its OS name (e.g. "velmo0") and interface index; empty / 0 before.
  [[nodiscard]] virtual std::string interfaceName() const = 0;
  [[nodiscard]] virtual uint32_t interfaceIndex() const = 0;
};

}  // namespace velmo::proxycore
