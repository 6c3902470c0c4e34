/*
 * Turns each Asio read or write into a coroutine on the stream's executor, which awaits the
 * ByteStream and passes an error code and a byte count to the handler. The coroutines refer to the
 * ProbeStream's members and to the caller's buffer, so both must outlive the pending operation.
 */
#include "service/tunnelcore/probe_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <span>
#include <utility>

namespace velmo::tunnelcore {
namespace {

namespace asio = boost::asio;
using Completion = std::pair<boost::system::error_code, std::size_t>;

// Runs one transfer on the stream's executor and hands its outcome to the handler.
void run(const asio::any_io_executor& executor, asio::awaitable<Completion> transfer,
         ProbeStream::Handler handler) {
  asio::co_spawn(executor, std::move(transfer),
                 [handler = std::move(handler)](std::exception_ptr thrown, Completion done) mutable {
                   // An exception still completes the operation, as an error, so whoever awaits it
                   // is not left hanging.
                   if (thrown) done = {asio::error::fault, 0};
                   std::move(handler)(done.first, done.second);
                 });
}

// Keeps the text before the error shrinks to a bare connection_aborted. A later successful
// transfer does not clear it.
Completion failed(std::optional<std::string>& lastError, const Error& error) {
  lastError = error.text();
  return {asio::error::connection_aborted, 0};
}

asio::awaitable<Completion> readOnce(proxycore::ByteStream& stream, std::optional<std::string>& lastError,
                                     asio::mutable_buffer into) {
  if (into.size() == 0) co_return Completion{};  // a read of nothing is not the end of the stream
  auto read = co_await stream.readSome(std::span(static_cast<uint8_t*>(into.data()), into.size()));
  if (!read) co_return failed(lastError, read.error());
  // An orderly end leaves lastError unset, so the probe reports the code's own message unless an
  // earlier failure left a text.
  if (*read == 0) co_return Completion{asio::error::eof, 0};
  co_return Completion{{}, *read};
}

asio::awaitable<Completion> writeOnce(proxycore::ByteStream& stream, std::optional<std::string>& lastError,
                                      asio::const_buffer from) {
  auto written = co_await stream.write(std::span(static_cast<const uint8_t*>(from.data()), from.size()));
  if (!written) co_return failed(lastError, written.error());
  // A successful write is reported as having taken the whole buffer.
  co_return Completion{{}, from.size()};
}

}  // namespace

void ProbeStream::startRead(asio::mutable_buffer into, Handler handler) {
  run(_executor, readOnce(*_stream, _lastError, into), std::move(handler));
}

void ProbeStream::startWrite(asio::const_buffer from, Handler handler) {
  run(_executor, writeOnce(*_stream, _lastError, from), std::move(handler));
}

}  // namespace velmo::tunnelcore
