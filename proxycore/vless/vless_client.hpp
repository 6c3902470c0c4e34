#pragma once
// The client side of VLESS: a TCP stream or a UDP packet session through a VLESS server, on any outer
// stream (REALITY or TLS on TCP, XHTTP, or plain TCP). The Vision flow needs an outer layer that can switch
// to direct copy (DirectSwitchableStream).
//
// All calls on one returned object, and on the outer stream, must come from one strand.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "proxycore/stream/byte_stream.hpp"
#include "proxycore/vless/datagram.hpp"
#include "proxycore/vless/destination.hpp"
#include "proxycore/vless/mux_frame.hpp"
#include "proxycore/vless/user_id.hpp"
#include "proxycore/vless/vision_stream.hpp"

namespace velmo::proxycore::vless {

struct VlessClientOptions {
  // The request header waits this long for the application's first bytes so both go in one write.
  std::chrono::milliseconds firstPayloadWait{500};
  VisionOptions vision;
};

// `flow` is "", "xtls-rprx-vision" or "xtls-rprx-vision-udp443". Nothing is sent before the first write
// or the end of firstPayloadWait; the response header is checked on the first read.
[[nodiscard]] boost::asio::awaitable<Result<std::unique_ptr<ByteStream>>> openVlessTcp(
    std::unique_ptr<ByteStream> outer, const UserId& user, std::string_view flow,
    const Destination& destination, VlessClientOptions options = {});

// How a UDP session travels: the VLESS UDP command (one destination, length-prefixed datagrams) or XUDP
// (Mux.Cool session 0, a destination per datagram).
enum class UdpEncoding { vlessUdp, xudp };

// The encoding current servers expect for a session whose first datagram goes to `port`. Vision carries
// UDP/443 only under the "-udp443" flow name, so that browsers fall back from QUIC to TCP.
[[nodiscard]] Result<UdpEncoding> chooseUdpEncoding(std::string_view flow, uint16_t port);

class VlessUdpSession {
 public:
  virtual ~VlessUdpSession() = default;
  // Datagrams the servers would refuse (empty, or too large for the encoding) are dropped, as the
  // reference clients drop them. A VLESS UDP session carries only its own destination.
  [[nodiscard]] virtual boost::asio::awaitable<Result<>> send(const Datagram& datagram) = 0;
  // nullopt: the server ended the session.
  [[nodiscard]] virtual boost::asio::awaitable<Result<std::optional<Datagram>>> receive() = 0;
  virtual void close() = 0;
};

struct VlessUdpOptions {
  XudpGlobalId globalId{};              // all zero: the server keeps no outbound port for this source
  std::optional<UdpEncoding> encoding;  // chooseUdpEncoding() when empty
  VisionOptions vision;
};

// One session per local UDP source. `destination` is that of the first datagram; the request goes out
// with the first send().
[[nodiscard]] Result<std::unique_ptr<VlessUdpSession>> openVlessUdp(std::unique_ptr<ByteStream> outer,
                                                                    const UserId& user, std::string_view flow,
                                                                    const Destination& destination,
                                                                    VlessUdpOptions options = {});

// A keyed 8-byte identity of a local UDP source such as "udp:10.0.0.2:53000", stable for this process.
[[nodiscard]] XudpGlobalId xudpGlobalId(std::string_view source);

}  // namespace velmo::proxycore::vless
