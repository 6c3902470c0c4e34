/*
 * Puts this side's header in front of the first write and takes the server's response header off
 * the front of the reads. Bytes that arrive behind that header are kept and handed up before
 * anything new is read from the outer stream. Once both headers are done and the kept bytes are
 * used up, calls go straight through. When reads switch to direct copy, the kept bytes are joined
 * with those the outer layer still holds.
 */
#include "proxycore/vless/header_stream.hpp"

#include <algorithm>

#include "proxycore/vless/request_header.hpp"

namespace velmo::proxycore::vless {

// The cast result is a borrowed view of the stream _outer owns, and is null when that stream
// offers no switch. The initialisers depend on the declaration order: _direct reads _outer, and
// _prefixPending reads _writePrefix after it has been filled.
HeaderStream::HeaderStream(std::unique_ptr<ByteStream> outer, Setup setup)
    : _outer(std::move(outer)),
      _direct(dynamic_cast<DirectSwitchableStream*>(_outer.get())),
      _writePrefix(std::move(setup.writePrefix)),
      _prefixPending(!_writePrefix.empty()),
      _leftover(std::move(setup.readLeftover)),
      _awaitingResponse(setup.expectResponseHeader) {}

boost::asio::awaitable<Result<>> HeaderStream::readResponseHeader(std::span<uint8_t> buffer) {
  // Decoding comes before reading because the setup may already have supplied the header. If 00 00
  // and five payload bytes arrive together, the offset moves to 2 and the five bytes stay for
  // readSome().
  for (;;) {
    auto size = decodeResponseHeader(std::span(_leftover).subspan(_leftoverOffset));
    if (!size) co_return fail(size.error());
    if (*size) {
      _leftoverOffset += **size;
      _awaitingResponse = false;
      co_return Result<>{};
    }
    auto count = co_await _outer->readSome(buffer);
    if (!count) co_return fail(count.error().wrap("read VLESS response header"));
    if (*count == 0)
      co_return fail("VLESS server closed the connection without a response", ErrorKind::networkOperation);
    _leftover.insert(_leftover.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(*count));
  }
}

boost::asio::awaitable<Result<size_t>> HeaderStream::readSome(std::span<uint8_t> out) {
  if (_awaitingResponse) {
    // Read with the caller's buffer, not a small one of our own: Vision judges each chunk it is handed
    // for a TLS 1.3 ServerHello, and a first chunk cut short can split the pattern it looks for.
    if (auto header = co_await readResponseHeader(out); !header) co_return fail(header.error());
  }
  // When nothing followed the response header, offset and size are equal and the read goes on to
  // the outer stream, instead of returning a 0 that would look like the end.
  if (_leftoverOffset < _leftover.size()) {
    const size_t n = std::min(out.size(), _leftover.size() - _leftoverOffset);
    std::copy_n(_leftover.begin() + static_cast<ptrdiff_t>(_leftoverOffset), n, out.begin());
    _leftoverOffset += n;
    if (_leftoverOffset == _leftover.size()) {
      _leftover.clear();
      _leftoverOffset = 0;
    }
    co_return n;
  }
  co_return co_await _outer->readSome(out);
}

boost::asio::awaitable<Result<>> HeaderStream::write(std::span<const uint8_t> data) {
  if (!_prefixPending) {
    if (data.empty()) co_return Result<>{};
    co_return co_await _outer->write(data);
  }
  // Cleared before the write is awaited, so the header is not sent a second time even if that
  // write fails.
  _prefixPending = false;
  std::vector<uint8_t> first = std::move(_writePrefix);
  first.insert(first.end(), data.begin(), data.end());
  // The joined bytes live in the coroutine frame, which keeps them valid until the outer write
  // completes.
  co_return co_await _outer->write(first);
}

boost::asio::awaitable<Result<>> HeaderStream::shutdown() {
  // A side that never wrote still owes its header, so it goes out before the sending direction
  // ends.
  if (_prefixPending) {
    if (auto written = co_await write({}); !written) co_return written;
  }
  co_return co_await _outer->shutdown();
}

void HeaderStream::close() { _outer->close(); }

Result<> HeaderStream::switchWritesToDirect() {
  if (!_direct) return fail("the outer layer cannot switch to direct copy");
  return _direct->switchWritesToDirect();
}

Result<std::vector<uint8_t>> HeaderStream::switchReadsToDirect() {
  if (!_direct) return fail("the outer layer cannot switch to direct copy");
  auto outerLeftover = _direct->switchReadsToDirect();
  if (!outerLeftover) return outerLeftover;
  // These bytes left the outer layer earlier than its own leftover, so they must come first. They
  // are touched only after the outer switch has succeeded, so a failed one loses nothing.
  std::vector<uint8_t> bytes(_leftover.begin() + static_cast<ptrdiff_t>(_leftoverOffset), _leftover.end());
  _leftover.clear();
  _leftoverOffset = 0;
  bytes.insert(bytes.end(), outerLeftover->begin(), outerLeftover->end());
  return bytes;
}

}  // namespace velmo::proxycore::vless
