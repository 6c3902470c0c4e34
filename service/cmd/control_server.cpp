#include "service/cmd/control_server.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "service/cmd/control_api.hpp"
#include "service/cmd/request_decoding.hpp"

namespace velmo::cmd {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Request heads up to this size are read; the client's are a few hundred bytes.
constexpr uint32_t kHeaderLimit = 1 << 20;
// Threads that may wait inside the tunnel library while the I/O threads keep serving.
constexpr unsigned kBlockingThreads = 4;

std::optional<std::string_view> firstValue(const http::fields& fields, http::field name) {
  auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

bool temporaryAcceptError(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset;
}

http::response<http::string_body> toResponse(const Answer& answer, bool head, bool keepAlive) {
  http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
  if (!answer.contentType.empty()) response.set(http::field::content_type, answer.contentType);
  if (answer.nosniff) response.set("X-Content-Type-Options", "nosniff");
  if (!answer.allow.empty()) response.set(http::field::allow, answer.allow);
  response.content_length(answer.body.size());
  if (!head) response.body() = answer.body;
  response.keep_alive(keepAlive);
  return response;
}

}  // namespace

struct ControlServer::Impl {
  Impl(Engine& engine, std::string token, Logger& logger, ControlOptions opts)
      : api(engine, std::move(token)), log(logger), options(std::move(opts)) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl();

  struct Session {
    asio::any_io_executor strand;  // the session's own strand
    beast::tcp_stream* stream;
    std::atomic<bool> busy{true};  // a request is being read or answered
  };

  ControlApi api;
  Logger& log;
  ControlOptions options;
  uint16_t boundPort = 0;

  std::mutex mutex;
  std::condition_variable sessionsGone;
  std::unordered_map<uint64_t, Session*> sessions;  // guarded by mutex
  uint64_t nextSession = 0;                         // guarded by mutex
  // Set once under mutex; a session marks itself idle before it reads it, and stop reads `busy` after
  // setting it, so every idle session is either closed by stop or sees the flag itself.
  std::atomic<bool> stopping{false};

  // Declared after everything a handler touches, so pending handlers are destroyed first.
  asio::thread_pool blocking{kBlockingThreads};
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;

  Result<> listen();
  void run();
  void stop();
  awaitable<void> acceptLoop();
  awaitable<void> serve(uint64_t id, tcp::socket socket);
  awaitable<Answer> answer(Route route, std::string_view body);
  void closeSession(uint64_t id, const Session& session);
};

Result<> ControlServer::Impl::listen() {
  const std::string where = options.address + ":" + std::to_string(options.port);
  boost::system::error_code ec;
  auto address = asio::ip::make_address(options.address, ec);
  if (ec) return fail("listen tcp " + where + ": " + ec.message(), ErrorKind::networkOperation);
  const tcp::endpoint endpoint(address, options.port);
  auto failure = [&](std::string_view step) {
    return fail("listen tcp " + where + ": " + std::string(step) + ": " + ec.message(),
                ErrorKind::networkOperation);
  };
  if (acceptor.open(endpoint.protocol(), ec); ec) return failure("socket");
  // Lets a restarted service bind while connections of its predecessor linger in TIME_WAIT.
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return failure("setsockopt");
  if (acceptor.bind(endpoint, ec); ec) return failure("bind");
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return failure("listen");
  boundPort = acceptor.local_endpoint(ec).port();
  return {};
}

void ControlServer::Impl::run() {
  asio::co_spawn(io, acceptLoop(), asio::detached);
  unsigned count = options.threads;
  if (count == 0) count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { io.run(); });
}

awaitable<void> ControlServer::Impl::acceptLoop() {
  asio::steady_timer pause(io);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), kTuple);
    if (ec) {
      if (stopping) co_return;
      if (temporaryAcceptError(ec)) {
        pause.expires_after(std::chrono::milliseconds(5));
        co_await pause.async_wait(kTuple);
        continue;
      }
      log.print("управление остановилось: " + ec.message());
      co_return;
    }
    uint64_t id = 0;
    {
      std::lock_guard lock(mutex);
      if (stopping) co_return;
      id = nextSession++;
    }
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve(id, std::move(socket)), asio::detached);
  }
}

void ControlServer::Impl::closeSession(uint64_t id, const Session& session) {
  // Runs on the session's strand, so it either finds the session still registered or not at all.
  asio::post(session.strand, [this, id] {
    std::lock_guard lock(mutex);
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    boost::system::error_code ignored;
    it->second->stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
    it->second->stream->socket().close(ignored);
  });
}

awaitable<Answer> ControlServer::Impl::answer(Route route, std::string_view body) {
  if (!api.mayBlock(route)) co_return api.handle(route, body);
  co_return co_await asio::co_spawn(
      blocking, [this, route]() -> awaitable<Answer> { co_return api.handle(route, {}); },
      asio::use_awaitable);
}

awaitable<void> ControlServer::Impl::serve(uint64_t id, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  Session session{stream.get_executor(), &stream};
  {
    std::lock_guard lock(mutex);
    sessions.emplace(id, &session);
  }
  // Also runs when the frame is destroyed with a stopped io_context.
  struct Unregister {
    Impl* impl;
    uint64_t id;
    ~Unregister() {
      std::lock_guard lock(impl->mutex);
      impl->sessions.erase(id);
      impl->sessionsGone.notify_all();
    }
  } unregister{this, id};

  beast::flat_buffer buffer;
  for (;;) {
    session.busy = false;
    if (stopping) break;
    http::request_parser<http::empty_body> head;
    head.header_limit(kHeaderLimit);
    head.body_limit(boost::none);  // the limit applies only to routes that read a body, after the guard
    stream.expires_after(options.headerTimeout);
    auto [readError, headBytes] = co_await http::async_read_header(stream, buffer, head, kTuple);
    stream.expires_never();
    if (readError) {
      // A request that is not HTTP gets one answer; a closed, reset or silent connection gets none.
      if (readError.category() == http::make_error_code(http::error::bad_method).category() &&
          readError != http::error::end_of_stream && readError != http::error::partial_message) {
        auto response = toResponse(badRequest(), false, false);
        co_await http::async_write(stream, response, kTuple);
      }
      break;
    }
    session.busy = true;

    const auto& request = head.get();
    const bool isHead = request.method() == http::verb::head;
    bool keepAlive = request.keep_alive();
    const std::string_view method(request.method_string().data(), request.method_string().size());
    const std::string_view target(request.target().data(), request.target().size());
    auto admitted = api.admit(RequestHead{method, target, firstValue(request, http::field::origin),
                                          firstValue(request, http::field::authorization)});
    Answer result;
    if (auto* final = std::get_if<Answer>(&admitted)) {
      result = std::move(*final);
      keepAlive = keepAlive && head.is_done();  // an unread body would be taken for the next request
    } else {
      const Route route = std::get<Route>(admitted);
      std::string body;
      bool bodyFailed = false;
      if (!head.is_done()) {
        const auto length = head.content_length();
        if (length && *length > kBodyLimit) {
          bodyFailed = true;
        } else {
          if (auto expect = firstValue(request, http::field::expect);
              expect && beast::iequals(*expect, "100-continue")) {
            http::response<http::empty_body> proceed{http::status::continue_, 11};
            auto [writeError, written] = co_await http::async_write(stream, proceed, kTuple);
            if (writeError) break;
          }
          http::request_parser<http::string_body> withBody(std::move(head));
          withBody.body_limit(kBodyLimit);
          auto [bodyError, bodyBytes] = co_await http::async_read(stream, buffer, withBody, kTuple);
          if (bodyError == http::error::body_limit) {
            bodyFailed = true;
          } else if (bodyError) {
            break;
          } else {
            body = std::move(withBody.get().body());
          }
        }
      }
      if (bodyFailed) {
        keepAlive = false;  // the rest of the body stays unread
        if (ControlApi::needsBody(route)) {
          result = badRequest();
        } else {
          result = co_await answer(route, {});
        }
      } else {
        result = co_await answer(route, body);
      }
    }

    if (stopping) keepAlive = false;
    auto response = toResponse(result, isHead, keepAlive);
    auto [writeError, written] = co_await http::async_write(stream, response, kTuple);
    if (writeError || !keepAlive) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

void ControlServer::Impl::stop() {
  {
    std::unique_lock lock(mutex);
    if (stopping) return;
    stopping = true;
    asio::post(io, [this] {
      boost::system::error_code ignored;
      acceptor.close(ignored);
    });
    for (const auto& [id, session] : sessions) {
      if (!session->busy) closeSession(id, *session);
    }
    sessionsGone.wait_for(lock, options.shutdownGrace, [this] { return sessions.empty(); });
  }
  io.stop();
  for (auto& thread : threads) thread.join();
  // No I/O thread runs any more, so what is left is closed from here. A request still waiting inside the
  // tunnel library loses its connection; its answer is dropped.
  std::lock_guard lock(mutex);
  boost::system::error_code ignored;
  acceptor.close(ignored);
  for (const auto& [id, session] : sessions) {
    session->stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
    session->stream->socket().close(ignored);
  }
}

ControlServer::Impl::~Impl() {
  stop();
  // A status answer may still be waiting inside the tunnel library; its completion goes to the
  // io_context, which must outlive it.
  blocking.join();
}

ControlServer::ControlServer(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

ControlServer::~ControlServer() = default;

uint16_t ControlServer::port() const { return _impl->boundPort; }

void ControlServer::stop() { _impl->stop(); }

Result<std::unique_ptr<ControlServer>> startControl(Engine& engine, std::string token, Logger& log,
                                                    ControlOptions options) {
  auto impl = std::make_unique<ControlServer::Impl>(engine, std::move(token), log, std::move(options));
  if (auto listening = impl->listen(); !listening) return fail(listening.error());
  impl->run();
  return std::make_unique<ControlServer>(std::move(impl));
}

}  // namespace velmo::cmd
