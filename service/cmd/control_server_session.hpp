#pragma once
// One connection of the control API: read a request, answer it, write the answer, and go on while the
// client keeps the connection, in the manner of Boost.Beast's session loops. Generic over the stream so
// that tests can fail any single read or write of a session.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "service/cmd/control_api.hpp"
#include "service/cmd/control_server_connections.hpp"
#include "service/cmd/control_server_parser.hpp"

namespace velmo::cmd {

struct SessionLimits {
  std::chrono::milliseconds headerTimeout;
  std::chrono::milliseconds bodyTimeout;  // also for the client to take an answer
};

// What a session needs from its server.
class SessionHooks {
 public:
  virtual ~SessionHooks() = default;
  // The session moves to `phase`. False when the server is stopping: an idle session ends, an answer
  // closes the connection.
  [[nodiscard]] virtual bool enter(SessionPhase phase) = 0;
  [[nodiscard]] virtual std::variant<Answer, Route> admit(const RequestHead& head) = 0;
  [[nodiscard]] virtual boost::asio::awaitable<Answer> answer(Route route, std::string body) = 0;
};

using Response = boost::beast::http::response<boost::beast::http::string_body>;

[[nodiscard]] Response toResponse(const Answer& answer, bool head, bool keepAlive);

// The answer to a head that could not be read, or nothing when the connection just ended.
[[nodiscard]] std::optional<Answer> answerToUnreadableHead(const boost::system::error_code& error);

// A buffer that holds one request head and what follows it in the same read.
inline constexpr size_t kReadBufferLimit = 2 * kHeaderLimit;

template <typename Stream>
class Session {
 public:
  Session(Stream& stream, SessionHooks& hooks, SessionLimits limits)
      : _stream(stream), _hooks(hooks), _limits(limits), _buffer(kReadBufferLimit) {}

  boost::asio::awaitable<void> run() {
    while (_hooks.enter(SessionPhase::idle)) {
      RequestParser request;
      _stream.expires_after(_limits.headerTimeout);
      auto [readError, read] =
          co_await boost::beast::http::async_read_header(_stream, _buffer, request, kTuple);
      if (readError) {
        if (auto refusal = answerToUnreadableHead(readError))
          co_await write(toResponse(*refusal, false, false));
        co_return;
      }
      auto response = co_await respond(request);
      if (!response) co_return;
      const bool keepAlive = response->keep_alive();
      if (!co_await write(std::move(*response)) || !keepAlive) co_return;
    }
  }

 private:
  static constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

  // The answer to a request whose head has been read, or nothing when the connection failed meanwhile.
  boost::asio::awaitable<std::optional<Response>> respond(RequestParser& request) {
    bool keepAlive = request.keep_alive();
    Answer answer;
    auto admitted = _hooks.admit(request.head());
    if (auto* final = std::get_if<Answer>(&admitted)) {
      answer = std::move(*final);
      keepAlive = keepAlive && request.is_done();  // an unread body would be taken for the next request
    } else {
      auto body = co_await readBody(request);
      if (!body) co_return std::nullopt;
      keepAlive = keepAlive && request.is_done();
      if (!_hooks.enter(SessionPhase::handling)) keepAlive = false;
      answer = co_await _hooks.answer(std::get<Route>(admitted), std::move(*body));
    }
    if (!_hooks.enter(SessionPhase::answering)) keepAlive = false;
    co_return toResponse(answer, request.isHead(), keepAlive);
  }

  // The body, cut at the decoding limit, or nothing when the connection failed.
  boost::asio::awaitable<std::optional<std::string>> readBody(RequestParser& request) {
    if (request.is_done()) co_return request.takeBody();
    (void)_hooks.enter(SessionPhase::receiving);
    _stream.expires_after(_limits.bodyTimeout);
    if (request.expectsContinue()) {
      boost::beast::http::response<boost::beast::http::empty_body> proceed{
          boost::beast::http::status::continue_, 11};
      auto [writeError, written] = co_await boost::beast::http::async_write(_stream, proceed, kTuple);
      if (writeError) co_return std::nullopt;
    }
    // The parser empties the buffer at every read, so the buffer would never grow past its first 512 bytes
    // and a body would take a system call every 512 bytes.
    _buffer.reserve(kReadBufferLimit);
    auto [readError, read] = co_await boost::beast::http::async_read(_stream, _buffer, request, kTuple);
    // At the limit the body is decoded from what came before it; the rest is never read.
    if (readError && readError != boost::beast::http::error::body_limit) co_return std::nullopt;
    co_return request.takeBody();
  }

  boost::asio::awaitable<bool> write(Response response) {
    _stream.expires_after(_limits.bodyTimeout);
    auto [writeError, written] = co_await boost::beast::http::async_write(_stream, response, kTuple);
    co_return !writeError;
  }

  Stream& _stream;
  SessionHooks& _hooks;
  SessionLimits _limits;
  boost::beast::flat_buffer _buffer;
};

}  // namespace velmo::cmd
