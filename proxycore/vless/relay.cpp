#include "proxycore/vless/relay.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <vector>

namespace velmo::proxycore::vless {
namespace {

boost::asio::awaitable<Result<>> pump(ByteStream& from, ByteStream& to) {
  // Large: every write is a system call that also wakes the reader on the far side, and a relay serves
  // few, long connections (the lab node's), so memory per connection is not what counts.
  std::vector<uint8_t> buffer(256 * 1024);
  for (;;) {
    auto count = co_await from.readSome(buffer);
    if (!count) {
      from.close();
      to.close();
      co_return fail(count.error());
    }
    if (*count == 0) co_return co_await to.shutdown();
    if (auto written = co_await to.write(std::span(buffer).first(*count)); !written) {
      from.close();
      to.close();
      co_return written;
    }
  }
}

}  // namespace

boost::asio::awaitable<Result<>> relay(ByteStream& a, ByteStream& b) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Both ends have been shut down cleanly or closed on a failure; a close now could only reset a stream
  // (an HTTP/2 stream, say) whose clean end is still on its way out.
  auto [forward, backward] = co_await (pump(a, b) && pump(b, a));
  if (!forward) co_return forward;
  co_return backward;
}

}  // namespace velmo::proxycore::vless
