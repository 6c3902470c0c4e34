/*
 * Turns a session's upload into one ordered byte stream for readSome(). push() parks numbered
 * bodies in _waiting, while attach() installs a single streaming body that reads then go to
 * instead. Without one, readSome() copies out _current and refills it once the body for _next is
 * there. _readable announces new data to the reader and _space announces freed bytes to waiting
 * pushes. close() records _failure, which later pushes and reads return as their error.
 */
#include "proxycore/xhttp/upload_queue.hpp"

#include <algorithm>
#include <cstring>

namespace velmo::proxycore::xhttp {

UploadQueue::UploadQueue(const boost::asio::any_io_executor& executor, size_t maxBufferedPosts,
                         size_t maxBufferedBytes)
    : _maxBufferedPosts(maxBufferedPosts),
      _maxBufferedBytes(maxBufferedBytes),
      _readable(executor),
      _space(executor) {}

boost::asio::awaitable<Result<>> UploadQueue::push(uint64_t seq, std::vector<uint8_t> body) {
  // Waiting only makes sense while the reader can make progress; without the next seq it never would.
  while (!_failure && _waitingBytes >= _maxBufferedBytes && _waiting.contains(_next)) co_await _space.wait();
  if (_failure) co_return fail(_failure->wrap("xhttp upload " + std::to_string(seq)));
  // A body the reader has already taken counts as a duplicate too: with _next at 5, seq 3 is
  // refused, and so is a second 7 while the first still waits.
  if (seq < _next || _waiting.contains(seq))
    co_return fail("xhttp upload: duplicate seq " + std::to_string(seq));
  if (_waiting.size() >= _maxBufferedPosts) {
    close();
    co_return fail("xhttp upload: more than " + std::to_string(_maxBufferedPosts) +
                   " posts waiting for seq " + std::to_string(_next));
  }
  _waitingBytes += body.size();
  _waiting.emplace(seq, std::move(body));
  _readable.notify();
  co_return Result<>{};
}

Result<> UploadQueue::attach(std::shared_ptr<ByteStream> upload) {
  if (_stream) return fail("xhttp upload: session already has a streaming upload");
  if (_failure) return fail(*_failure);
  _stream = std::move(upload);
  _readable.notify();
  return {};
}

boost::asio::awaitable<Result<size_t>> UploadQueue::readSome(std::span<uint8_t> out) {
  for (;;) {
    if (_failure) co_return fail(*_failure);
    if (_stream) co_return co_await _stream->readSome(out);
    if (_currentOffset < _current.size()) {
      const size_t n = std::min(out.size(), _current.size() - _currentOffset);
      std::memcpy(out.data(), _current.data() + _currentOffset, n);
      _currentOffset += n;
      co_return n;
    }
    if (auto next = _waiting.find(_next); next != _waiting.end()) {
      _current = std::move(next->second);
      _currentOffset = 0;
      _waitingBytes -= _current.size();
      _waiting.erase(next);
      ++_next;
      _space.notify();
      // An empty body leaves _current empty, so the loop moves on to the next seq instead of
      // returning 0, which callers take as the end.
      continue;
    }
    co_await _readable.wait();
  }
}

boost::asio::awaitable<Result<>> UploadQueue::write(std::span<const uint8_t>) {
  co_return fail("xhttp upload queue cannot be written");
}

boost::asio::awaitable<Result<>> UploadQueue::shutdown() { co_return Result<>{}; }

void UploadQueue::close() {
  if (_failure) return;
  // Set before the signals, so that a coroutine waking in push() or readSome() finds the failure
  // and returns it.
  _failure = Error("xhttp session closed", ErrorKind::networkOperation);
  _waiting.clear();
  _waitingBytes = 0;
  if (_stream) _stream->close();
  _readable.notify();
  _space.notify();
}

}  // namespace velmo::proxycore::xhttp
