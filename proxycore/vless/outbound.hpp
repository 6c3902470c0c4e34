#pragma once
// Where a VLESS server sends what its clients ask for. The lab node and the tests hand the server a
// direct outbound; anything else (a chain, a test double) fits behind the same two calls.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "proxycore/stream/byte_stream.hpp"
#include "proxycore/vless/datagram.hpp"

namespace velmo::proxycore::vless {

class UdpOutboundSocket {
 public:
  virtual ~UdpOutboundSocket() = default;
  [[nodiscard]] virtual boost::asio::awaitable<Result<>> sendTo(const Datagram& datagram) = 0;
  // The next datagram from any peer, with its source.
  [[nodiscard]] virtual boost::asio::awaitable<Result<Datagram>> receive() = 0;
  virtual void close() = 0;
};

class Outbound {
 public:
  virtual ~Outbound() = default;
  [[nodiscard]] virtual boost::asio::awaitable<Result<std::unique_ptr<ByteStream>>> dialTcp(
      const Destination& destination) = 0;
  [[nodiscard]] virtual boost::asio::awaitable<Result<std::unique_ptr<UdpOutboundSocket>>> openUdp() = 0;
};

// Connects straight to the destination, resolving domain names with the system resolver.
[[nodiscard]] std::unique_ptr<Outbound> makeDirectOutbound();

}  // namespace velmo::proxycore::vless
