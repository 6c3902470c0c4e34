/*
 * Accepts loopback connections and runs one detached coroutine for each, which works through the
 * SOCKS5 handshake, opens a stream to the requested destination and then relays until the relay
 * ends. The listening port is known as soon as startSocksFront returns, but accepting and serving
 * happen only while the io_context runs. All connections share one outbound by reference.
 */
#pragma once
// A minimal SOCKS5 front (no authentication, CONNECT only) that hands each TCP connection to the
// outbound, so curl can reach servers behind the node.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "proxycore/outbound/proxy_outbound.hpp"
#include "proxycore/stream/tcp_stream.hpp"
#include "proxycore/vless/relay.hpp"

namespace velmo::lab::proxy_node::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

inline asio::awaitable<void> serveSocks(tcp::socket client, proxycore::outbound::ProxyOutbound& outbound) {
  constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
  // The longest read is a 255-byte domain plus 2 port bytes, 257 in all, so whatever length byte a
  // client sends fits.
  std::array<uint8_t, 262> buffer{};
  // Greeting: version, method count, methods; we take "no authentication".
  if (auto [e, n] = co_await asio::async_read(client, asio::buffer(buffer, 2), kTuple); e) co_return;
  // The method list must be consumed even though it is not examined, or the next read would start
  // in the middle of it.
  if (auto [e, n] = co_await asio::async_read(client, asio::buffer(buffer, buffer[1]), kTuple); e) co_return;
  const std::array<uint8_t, 2> noAuth{5, 0};
  if (auto [e, n] = co_await asio::async_write(client, asio::buffer(noAuth), kTuple); e) co_return;
  // Request: version, CONNECT, reserved, address type, address, port.
  if (auto [e, n] = co_await asio::async_read(client, asio::buffer(buffer, 4), kTuple); e) co_return;
  const uint8_t type = buffer[3];
  size_t addressSize = type == 1 ? 4 : type == 4 ? 16 : 0;
  if (type == 3) {
    // A domain carries its own length byte. It is copied to addressSize before the next read
    // overwrites the buffer.
    if (auto [e, n] = co_await asio::async_read(client, asio::buffer(buffer, 1), kTuple); e) co_return;
    addressSize = buffer[0];
  }
  if (auto [e, n] = co_await asio::async_read(client, asio::buffer(buffer, addressSize + 2), kTuple); e)
    co_return;
  // The port follows the address in network byte order: bytes 1 and 187 give 1 * 256 + 187 = 443.
  const uint16_t port = static_cast<uint16_t>(buffer[addressSize] << 8 | buffer[addressSize + 1]);
  proxycore::vless::Destination destination;
  if (type == 1) {
    destination =
        proxycore::vless::Destination::ip(IpAddress::v4({buffer[0], buffer[1], buffer[2], buffer[3]}), port);
  } else if (type == 3) {
    destination = proxycore::vless::Destination::domain(
        std::string(buffer.begin(), buffer.begin() + addressSize), port);
  } else {
    co_return;
  }
  auto proxied = co_await outbound.openTcp(destination);
  const std::array<uint8_t, 10> reply{5, static_cast<uint8_t>(proxied ? 0 : 1), 0, 1, 0, 0, 0, 0, 0, 0};
  // The reply goes out even when the open failed, with code 1, so the client learns of the failure
  // before the socket closes.
  if (auto [e, n] = co_await asio::async_write(client, asio::buffer(reply), kTuple); e || !proxied) co_return;
  proxycore::TcpStream local(std::move(client));
  (void)co_await proxycore::vless::relay(local, **proxied);
}

// Listens on a loopback port until the io_context stops; the outbound must outlive it.
inline uint16_t startSocksFront(asio::io_context& io, proxycore::outbound::ProxyOutbound& outbound) {
  // Shared with the coroutine below, which keeps the acceptor open after this function has
  // returned.
  auto acceptor = std::make_shared<tcp::acceptor>(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::co_spawn(
      io,
      [acceptor, &outbound]() -> asio::awaitable<void> {
        for (;;) {
          auto [error, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
          if (error) co_return;
          asio::co_spawn(acceptor->get_executor(), serveSocks(std::move(socket), outbound), asio::detached);
        }
      },
      asio::detached);
  return acceptor->local_endpoint().port();
}

}  // namespace velmo::lab::proxy_node::testing
