/*
 * Implements reads as a non-blocking attempt followed, if nothing was ready, by a wait and another
 * attempt. The mutex covers each attempt and the start of each wait, but handlers run without it,
 * so they can begin the next read.
 */
#include "tun/readiness_tun_device.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace velmo::tun {

std::error_code ReadinessTunDevice::canceledError() {
  return std::make_error_code(std::errc::operation_canceled);
}

void ReadinessTunDevice::asyncRead(std::span<uint8_t> buffer, ReadHandler handler) {
  _singleBuffer[0] = buffer;
  asyncReadBatch(_singleBuffer, _singleSize,
                 [this, handler = std::move(handler)](std::error_code error, std::size_t count) mutable {
                   // A canceled read has count 0, so _singleSize in the possibly destroyed device
                   // is not touched.
                   handler(error, count == 0 ? 0 : _singleSize[0]);
                 });
}

void ReadinessTunDevice::asyncReadBatch(std::span<const std::span<uint8_t>> buffers,
                                        std::span<std::size_t> sizes, BatchReadHandler handler) {
  std::lock_guard lock(_readMutex);
  const ReadOutcome outcome = readReadyLocked(buffers, sizes);
  if (outcome.wouldBlock()) return waitLocked(buffers, sizes, std::move(handler));
  // Posted because the mutex is still held here: a handler called directly would deadlock on
  // starting another read.
  boost::asio::post(
      _io, [handler = std::move(handler), outcome]() mutable { handler(outcome.error, outcome.count); });
}

void ReadinessTunDevice::waitLocked(std::span<const std::span<uint8_t>> buffers, std::span<std::size_t> sizes,
                                    BatchReadHandler handler) {
  asyncWaitReadable(
      [this, buffers, sizes, handler = std::move(handler)](const boost::system::error_code& error) mutable {
        // After close() the device may be gone already: answer without touching it.
        if (error == boost::asio::error::operation_aborted) return handler(canceledError(), 0);
        if (error) return handler(error, 0);
        std::unique_lock lock(_readMutex);
        const ReadOutcome outcome = readReadyLocked(buffers, sizes);
        // A wakeup may find nothing to read; the wait then starts again with the same buffers and
        // handler.
        if (outcome.wouldBlock()) return waitLocked(buffers, sizes, std::move(handler));
        lock.unlock();  // the handler may start the next read
        handler(outcome.error, outcome.count);
      });
}

}  // namespace velmo::tun
