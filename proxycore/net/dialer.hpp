#pragma once
// The one place where the proxy core opens outbound TCP sockets, so each carries the service mark.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/result.hpp"

namespace velmo::proxycore {

[[nodiscard]] boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> dialTcp(
    boost::asio::ip::tcp::endpoint endpoint);

}  // namespace velmo::proxycore
