// The service may drop an outbound while one of its opens is still shaking hands with the node (the tunnel
// stops while a flow connects). The open must then end with an error of its own and touch nothing of the
// outbound once it resumes; under AddressSanitizer a stray access fails the test outright.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <optional>

#include "proxycore/outbound/proxy_outbound.hpp"
#include "proxycore/tests/openssl_server.hpp"

namespace velmo::proxycore::outbound {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

ProxyOutboundSettings settingsFor(const tcp::endpoint& node, Transport transport) {
  ProxyOutboundSettings settings;
  settings.server = node;
  settings.user = *vless::UserId::parse("6f1e3a52-8c1d-4f7b-9e2a-1d5c7b9e0f31");
  settings.serverName = "node.test";
  settings.reality.serverPublicKey.fill(0x5a);
  settings.transport = transport;
  return settings;
}

class OutboundDroppedDuringHandshake : public ::testing::TestWithParam<Transport> {};

TEST_P(OutboundDroppedDuringHandshake, OpenFailsWithoutTouchingTheOutbound) {
  VELMO_SKIP_UNLESS_ROOT();
  asio::io_context io;
  tcp::acceptor node(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto created = ProxyOutbound::create(io.get_executor(), settingsFor(node.local_endpoint(), GetParam()));
  ASSERT_TRUE(created.has_value()) << created.error().text();
  std::unique_ptr<ProxyOutbound> outbound = std::move(*created);

  std::optional<Result<std::unique_ptr<ByteStream>>> opened;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        opened = co_await outbound->openTcp(vless::Destination::domain("example.test", 443));
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto peer = co_await node.async_accept(asio::use_awaitable);
        // A byte of the ClientHello has arrived, so the open now waits for the node's answer.
        std::array<uint8_t, 1> first{};
        co_await asio::async_read(peer, asio::buffer(first), asio::use_awaitable);
        outbound.reset();
        peer.close();  // wakes the open, which finds its outbound gone
      },
      asio::detached);
  io.run();

  ASSERT_TRUE(opened.has_value());
  ASSERT_FALSE(opened->has_value());
  EXPECT_NE(opened->error().text().find("proxy outbound closed"), std::string::npos)
      << opened->error().text();
}

INSTANTIATE_TEST_SUITE_P(Transports, OutboundDroppedDuringHandshake,
                         ::testing::Values(Transport::raw, Transport::xhttp),
                         [](const auto& param) { return param.param == Transport::raw ? "raw" : "xhttp"; });

}  // namespace
}  // namespace velmo::proxycore::outbound
