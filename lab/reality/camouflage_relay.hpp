#pragma once
// What a REALITY node does with a client it does not recognise: hands the connection to the real
// camouflage target byte for byte, so a prober sees that site and nothing of the node.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <span>

namespace velmo::lab::reality {

// `alreadyRead`: what the client sent before the decision (its ClientHello), delivered to the target first.
// Returns when both directions have ended.
[[nodiscard]] boost::asio::awaitable<void> relayToCamouflageTarget(boost::asio::ip::tcp::socket client,
                                                                   std::span<const uint8_t> alreadyRead,
                                                                   boost::asio::ip::tcp::endpoint target);

}  // namespace velmo::lab::reality
