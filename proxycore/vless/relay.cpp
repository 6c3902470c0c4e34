#include "proxycore/vless/relay.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <array>
#include <vector>

#include "proxycore/stream/signal.hpp"

namespace velmo::proxycore::vless {
namespace {

// Large: every write is a system call that also wakes the reader on the far side, and a relay serves
// few, long connections (the lab node's), so memory per connection is not what counts.
constexpr size_t kChunkSize = 256 * 1024;

// One direction, with each read overlapping the write of the chunk before it (two buffers in turn): a
// stream whose writes complete on another thread then keeps that thread busy while this one reads.
class DirectionPump {
 public:
  DirectionPump(ByteStream& from, ByteStream& to, const boost::asio::any_io_executor& executor)
      : _from(from), _to(to), _filled(executor), _emptied(executor) {}

  boost::asio::awaitable<Result<>> run() {
    using namespace boost::asio::experimental::awaitable_operators;
    auto [read, written] = co_await (readLoop() && writeLoop());
    if (!read) co_return read;
    co_return written;
  }

 private:
  struct Chunk {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kChunkSize);
    size_t size = 0;  // 0: the end of the stream
  };

  boost::asio::awaitable<Result<>> readLoop() {
    for (size_t next = 0;; next ^= 1) {
      while (_queued == _chunks.size() && !_stopped) co_await _emptied.wait();
      if (_stopped) co_return Result<>{};
      Chunk& chunk = _chunks[next];
      auto count = co_await _from.readSome(chunk.bytes);
      if (_stopped) co_return Result<>{};
      if (!count) {
        stop();
        co_return fail(count.error());
      }
      chunk.size = *count;
      ++_queued;
      _filled.notify();
      if (*count == 0) co_return Result<>{};
    }
  }

  boost::asio::awaitable<Result<>> writeLoop() {
    for (size_t next = 0;; next ^= 1) {
      while (_queued == 0 && !_stopped) co_await _filled.wait();
      if (_stopped) co_return Result<>{};
      const Chunk& chunk = _chunks[next];
      if (chunk.size == 0) co_return co_await _to.shutdown();
      if (auto written = co_await _to.write(std::span(chunk.bytes).first(chunk.size)); !written) {
        stop();
        co_return written;
      }
      --_queued;
      _emptied.notify();
    }
  }

  // A failure either way ends both streams, which also ends whatever the other loop waits for.
  void stop() {
    _stopped = true;
    _from.close();
    _to.close();
    _filled.notify();
    _emptied.notify();
  }

  ByteStream& _from;
  ByteStream& _to;
  std::array<Chunk, 2> _chunks;
  size_t _queued = 0;  // chunks read and not yet written
  bool _stopped = false;
  Signal _filled, _emptied;
};

}  // namespace

boost::asio::awaitable<Result<>> relay(ByteStream& a, ByteStream& b) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto executor = co_await boost::asio::this_coro::executor;
  DirectionPump forward(a, b, executor), backward(b, a, executor);
  // Both ends have been shut down cleanly or closed on a failure; a close now could only reset a stream
  // (an HTTP/2 stream, say) whose clean end is still on its way out.
  auto [forwarded, returned] = co_await (forward.run() && backward.run());
  if (!forwarded) co_return forwarded;
  co_return returned;
}

}  // namespace velmo::proxycore::vless
