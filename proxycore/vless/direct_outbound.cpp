/*
 * Reaches destinations from this host's own sockets. A destination is first turned into a list of
 * addresses; TCP dialing tries them in turn until one connects, while a UDP socket resolves the
 * peer of each datagram as it is sent. One UDP socket normally serves both address families, so
 * IPv4 addresses are mapped into IPv6 on the way out and mapped back on the way in. Network errors
 * travel as Results, and the coroutines run on the executor of whoever awaits them.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>

#include "proxycore/net/dialer.hpp"
#include "proxycore/stream/tcp_stream.hpp"
#include "proxycore/vless/outbound.hpp"

namespace velmo::proxycore::vless {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
// Completions yield the error code as the first tuple element instead of throwing, so every await
// with this token has to check it or drop it on purpose.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

asio::ip::address toAsio(const IpAddress& address) {
  if (address.isV4()) {
    asio::ip::address_v4::bytes_type bytes;
    std::copy_n(address.bytes().begin(), 4, bytes.begin());
    return asio::ip::address_v4(bytes);
  }
  asio::ip::address_v6::bytes_type bytes;
  std::copy_n(address.bytes().begin(), 16, bytes.begin());
  return asio::ip::address_v6(bytes);
}

// A dual-stack socket reports an IPv4 sender in the ::ffff: mapped form. Unmapping it first lets
// the caller see the same four-byte address it would use for that peer.
IpAddress fromAsio(asio::ip::address address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v4()) return IpAddress::v4(address.to_v4().to_bytes());
  return IpAddress::v6(address.to_v6().to_bytes());
}

// The addresses of a destination, resolved when it is a domain name.
asio::awaitable<Result<std::vector<asio::ip::address>>> addressesOf(const Destination& destination) {
  if (const auto* address = std::get_if<IpAddress>(&destination.host)) {
    co_return std::vector<asio::ip::address>{toAsio(*address)};
  }
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [error, results] = co_await resolver.async_resolve(destination.hostText(), "", kTuple);
  if (error) {
    co_return fail(Error::system("resolve " + destination.hostText(), error, ErrorKind::networkOperation));
  }
  std::vector<asio::ip::address> addresses;
  // Only the address is kept from each entry; callers pair it with the destination's own port.
  for (const auto& entry : results) addresses.push_back(entry.endpoint().address());
  // A successful result therefore holds at least one address, which sendTo() relies on for front()
  // and dialTcp() for having an error to return.
  if (addresses.empty())
    co_return fail("resolve " + destination.hostText() + ": no addresses", ErrorKind::networkOperation);
  co_return addresses;
}

// The socket is bound but not connected, so a single one can exchange datagrams with many peers.
class DirectUdpSocket final : public UdpOutboundSocket {
 public:
  explicit DirectUdpSocket(udp::socket socket) : _socket(std::move(socket)) {}

  // The datagram is held by reference across the lookup and the send, so the caller must keep it
  // alive until the coroutine finishes. Only a failed lookup is returned as an error.
  asio::awaitable<Result<>> sendTo(const Datagram& datagram) override {
    auto addresses = co_await addressesOf(datagram.peer);
    if (!addresses) co_return fail(addresses.error());
    // Just the first address is used: a UDP send gives no sign of whether the peer was reached, so
    // there is nothing to base a second try on.
    asio::ip::address address = addresses->front();
    // The family of the bound socket decides, since an IPv6 socket takes only IPv6 endpoints. On
    // the IPv4 fallback socket the address stays as it is.
    if (_socket.local_endpoint().protocol() == udp::v6() && address.is_v4()) {
      address = asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4());
    }
    auto [error, sent] = co_await _socket.async_send_to(asio::buffer(datagram.payload),
                                                        udp::endpoint(address, datagram.peer.port), kTuple);
    // A datagram the network refuses is lost, like any other UDP datagram; the session goes on.
    (void)error;
    (void)sent;
    co_return Result<>{};
  }

  asio::awaitable<Result<Datagram>> receive() override {
    // 65536 bytes is more than a UDP length field can describe, so an ordinary datagram is not cut
    // short.
    std::vector<uint8_t> buffer(64 * 1024);
    udp::endpoint source;
    for (;;) {
      auto [error, count] = co_await _socket.async_receive_from(asio::buffer(buffer), source, kTuple);
      if (error == asio::error::connection_refused) continue;  // an ICMP answer to an earlier datagram
      if (error) co_return fail(Error::system("receive UDP", error, ErrorKind::networkOperation));
      // Trims the buffer to the bytes received before it is moved out. A count of zero is a valid
      // empty datagram, not the end of the socket.
      buffer.resize(count);
      co_return Datagram{Destination::ip(fromAsio(source.address()), source.port()), std::move(buffer)};
    }
  }

  void close() override {
    // The overload with an error code does not throw. A receive() still waiting completes with an
    // aborted error and returns it.
    boost::system::error_code ignored;
    _socket.close(ignored);
  }

 private:
  udp::socket _socket;
};

class DirectOutbound final : public Outbound {
 public:
  asio::awaitable<Result<std::unique_ptr<ByteStream>>> dialTcp(const Destination& destination) override {
    auto addresses = co_await addressesOf(destination);
    if (!addresses) co_return fail(addresses.error());
    std::optional<Error> lastError;
    // Attempts run one after another in resolver order, so a later address is tried only once the
    // one before it has failed.
    for (const auto& address : *addresses) {
      auto socket = co_await proxycore::dialTcp(tcp::endpoint(address, destination.port));
      if (socket) co_return std::make_unique<TcpStream>(std::move(*socket));
      lastError = socket.error();
    }
    // The list was not empty, so lastError is set here. With three failing addresses the caller
    // sees the error of the third.
    co_return fail(*lastError);
  }

  asio::awaitable<Result<std::unique_ptr<UdpOutboundSocket>>> openUdp() override {
    udp::socket socket(co_await asio::this_coro::executor);
    boost::system::error_code error;
    // One dual-stack socket serves IPv4 and IPv6 peers; an IPv4-only host gets an IPv4 socket.
    socket.open(udp::v6(), error);
    // This has to come before bind, after which the option can no longer be changed; some systems
    // start with IPv6-only sockets.
    if (!error) socket.set_option(asio::ip::v6_only(false), error);
    // Port 0 lets the system pick a free port. Binding now, not at the first send, fixes the port
    // for all peers and lets receive() start straight away.
    if (!error) socket.bind(udp::endpoint(udp::v6(), 0), error);
    if (error) {
      // An open socket cannot be opened again, so it is closed before the IPv4 attempt. The same
      // variable is overwritten here, so if IPv4 fails as well, that failure is the one reported.
      socket.close(error);
      socket.open(udp::v4(), error);
      if (!error) socket.bind(udp::endpoint(udp::v4(), 0), error);
    }
    if (error) co_return fail(Error::system("open UDP socket", error, ErrorKind::networkOperation));
    co_return std::make_unique<DirectUdpSocket>(std::move(socket));
  }
};

}  // namespace

std::unique_ptr<Outbound> makeDirectOutbound() { return std::make_unique<DirectOutbound>(); }

}  // namespace velmo::proxycore::vless
