#pragma once
#include <boost/asio/awaitable.hpp>

#include "proxycore/stream/byte_stream.hpp"

namespace velmo::proxycore::vless {

// Copies both ways until both directions have ended; an end in one direction is passed on as shutdown()
// of the other side, so half-closed connections keep working. A failure closes both streams and is
// returned; after a clean end the streams are left to their owner.
[[nodiscard]] boost::asio::awaitable<Result<>> relay(ByteStream& a, ByteStream& b);

}  // namespace velmo::proxycore::vless
