#pragma once
// The one place where the proxy core opens outbound TCP sockets, so each carries the service mark.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>

#include "common/result.hpp"

namespace velmo::proxycore {

// A node that drops the handshake would otherwise hold a dial for the kernel's SYN retries (two minutes),
// and everything waiting on it: an open, a probe, a stopping tunnel.
inline constexpr std::chrono::milliseconds kConnectTimeout{5000};

// Fails with a network-operation error when the connection is refused, unreachable, or not made within
// `timeout`.
[[nodiscard]] boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> dialTcp(
    boost::asio::ip::tcp::endpoint endpoint, std::chrono::milliseconds timeout = kConnectTimeout);

}  // namespace velmo::proxycore
