/*
 * Turns a byte stream into numbered POST requests. Writers fill one bounded buffer, postLoop takes
 * all of it as the next body, and each body travels in its own post coroutine, which reports back
 * when answered. Three signals join them: one wakes the loop for work, one tells writers of space,
 * one tells the loop of a freed slot. The first failure is kept and wakes every waiter.
 */
#include "proxycore/xhttp/packet_uploader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "common/asio/spawn_logged.hpp"
#include "proxycore/xhttp/h2_stream.hpp"
#include "proxycore/xhttp/padding.hpp"

namespace velmo::proxycore::xhttp {

// Both limits are raised to at least 1: with 0, write would see an empty buffer as full and
// postLoop would wait for a slot that never frees.
PacketUploader::PacketUploader(std::shared_ptr<H2Connection> connection, RequestBuilder buildRequest,
                               size_t maxPostBytes, Range minIntervalMs, size_t maxInFlight)
    : _connection(std::move(connection)),
      _buildRequest(std::move(buildRequest)),
      _maxPostBytes(std::max<size_t>(maxPostBytes, 1)),
      _minIntervalMs(minIntervalMs),
      _maxInFlight(std::max<size_t>(maxInFlight, 1)),
      _work(_connection->executor()),
      _space(_connection->executor()),
      _answered(_connection->executor()),
      _pause(_connection->executor()) {}

void PacketUploader::start() {
  spawnLogged(
      _connection->executor(), [self = shared_from_this()] { return self->postLoop(); },
      "XHTTP packet-up: uploads");
}

boost::asio::awaitable<Result<size_t>> PacketUploader::readSome(std::span<uint8_t>) {
  co_return fail("xhttp packet-up upload cannot be read");
}

boost::asio::awaitable<Result<>> PacketUploader::write(std::span<const uint8_t> data) {
  auto self = shared_from_this();
  while (!data.empty()) {
    if (_failure) co_return fail(*_failure);
    if (_ended) co_return fail("xhttp upload: write after shutdown");
    if (_buffer.size() >= _maxPostBytes) {
      co_await _space.wait();
      continue;
    }
    // With a limit of 10 and 7 bytes held, a 5-byte write adds 3, waits until the loop takes the
    // buffer, then adds the other 2.
    const size_t take = std::min(data.size(), _maxPostBytes - _buffer.size());
    _buffer.insert(_buffer.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(take));
    data = data.subspan(take);
    _work.notify();
  }
  co_return Result<>{};
}

boost::asio::awaitable<Result<>> PacketUploader::shutdown() {
  _ended = true;
  // Wakes a loop waiting on an empty buffer so it can end; this returns without waiting for
  // buffered bytes to be sent.
  _work.notify();
  co_return Result<>{};
}

void PacketUploader::detach() {
  if (!_ended) close();
}

void PacketUploader::close() { stop(Error("xhttp upload closed")); }

void PacketUploader::stop(Error error) {
  if (_failure) return;
  _failure = std::move(error);
  _pause.cancel();
  _work.notify();
  _space.notify();
  _answered.notify();
}

boost::asio::awaitable<void> PacketUploader::postLoop() {
  auto self = shared_from_this();
  auto lastPost = std::chrono::steady_clock::time_point::min();
  for (;;) {
    while (_buffer.empty() && !_ended && !_failure) co_await _work.wait();
    // Empty at this point means shut down with nothing left; buffered bytes still go out after a
    // shutdown.
    if (_failure || _buffer.empty()) co_return;
    while (_inFlight >= _maxInFlight && !_failure) co_await _answered.wait();
    if (_failure) co_return;
    if (lastPost != std::chrono::steady_clock::time_point::min()) {
      // The interval counts from the previous POST's start, not its answer: if 30 ms is drawn and
      // 50 ms have passed, the timer expires at once.
      _pause.expires_at(lastPost + std::chrono::milliseconds(randomIn(_minIntervalMs)));
      (void)co_await _pause.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (_failure) co_return;
    }
    lastPost = std::chrono::steady_clock::now();
    std::vector<uint8_t> body;
    // Taken only after the waits, so bytes written meanwhile join this POST.
    body.swap(_buffer);
    _space.notify();
    // Counted before the coroutine is spawned, so the loop's next check already sees this slot as
    // used.
    ++_inFlight;
    spawnLogged(_connection->executor(), post(self, _seq++, std::move(body)), "XHTTP packet-up: POST");
  }
}

boost::asio::awaitable<void> PacketUploader::post(std::shared_ptr<PacketUploader>, uint64_t seq,
                                                  std::vector<uint8_t> body) {
  const Headers headers = _buildRequest(seq, body.size());
  auto state = _connection->submitRequest(headers, Body::fixed, std::move(body));
  Result<> answered{};
  if (!state) {
    answered = fail(state.error());
  } else {
    // Scoped so that the stream is abandoned before the slot is given back.
    H2Stream request(_connection, *state);
    answered = co_await request.awaitOk();
  }
  --_inFlight;
  _answered.notify();
  if (!answered) stop(answered.error().wrap("xhttp upload " + std::to_string(seq)));
}

}  // namespace velmo::proxycore::xhttp
