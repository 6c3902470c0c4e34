/*
 * Writes back to a RealitySessionStream what it reads from it, until a read fails or yields zero
 * bytes or a write fails, then shuts it down.
 */
#include "lab/reality/echo_handler.hpp"

#include <array>

namespace velmo::lab::reality {

boost::asio::awaitable<void> echo(std::unique_ptr<RealitySessionStream> stream) {
  std::array<uint8_t, 16 * 1024> buffer;
  for (;;) {
    auto count = co_await stream->readSome(buffer);
    if (!count || *count == 0) break;
    if (!co_await stream->write(std::span(buffer.data(), *count))) break;
  }
  (void)co_await stream->shutdown();
}

}  // namespace velmo::lab::reality
