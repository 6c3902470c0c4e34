/*
 * Adapts one connection stream to the byte-stream calls by passing the shared state on to the
 * connection. While the flag is set, a read first waits for the response headers and needs status
 * 200 before it takes any body; writes never wait for that answer.
 */
#include "proxycore/xhttp/h2_stream.hpp"

namespace velmo::proxycore::xhttp {

boost::asio::awaitable<Result<>> H2Stream::awaitOk() {
  if (auto headers = co_await _connection->awaitHeaders(*_state); !headers)
    co_return fail(headers.error().wrap("xhttp response"));
  if (const int status = _state->status(); status != 200)
    co_return fail("xhttp response: server answered " + std::to_string(status), ErrorKind::networkOperation);
  // Cleared only on success, so a read after a failed check runs the check again.
  _requireOk = false;
  co_return Result<>{};
}

boost::asio::awaitable<Result<size_t>> H2Stream::readSome(std::span<uint8_t> out) {
  if (_requireOk) {
    if (auto ok = co_await awaitOk(); !ok) co_return fail(ok.error());
  }
  co_return co_await _connection->readBody(*_state, out);
}

boost::asio::awaitable<Result<>> H2Stream::write(std::span<const uint8_t> data) {
  co_return co_await _connection->writeBody(*_state, data);
}

boost::asio::awaitable<Result<>> H2Stream::shutdown() {
  _connection->endBody(*_state);
  co_return Result<>{};
}

void H2Stream::close() { _connection->resetStream(*_state); }

}  // namespace velmo::proxycore::xhttp
