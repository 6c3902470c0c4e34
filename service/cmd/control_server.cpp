#include "service/cmd/control_server.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/asio/spawn_logged.hpp"
#include "service/cmd/control_api.hpp"
#include "service/cmd/control_server_connections.hpp"
#include "service/cmd/control_server_session.hpp"

namespace velmo::cmd {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using asio::awaitable;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Threads that may wait inside the tunnel library while the I/O threads keep serving.
constexpr unsigned kBlockingThreads = 4;

// How often a full server looks again for room while every connection is being handled.
constexpr auto kRoomCheck = std::chrono::milliseconds(10);

constexpr std::string_view kSessionFailed = "сеанс управления прерван";

bool temporaryAcceptError(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset;
}

void closeStream(beast::tcp_stream& stream) {
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.close();
}

}  // namespace

struct ControlServer::Impl {
  Impl(Engine& engine, std::string token, Logger& logger, ControlOptions opts)
      : api(engine, std::move(token)), log(logger), options(std::move(opts)), table(options.maxConnections) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl();

  struct Connection {
    asio::any_io_executor strand;  // the connection's own strand
    beast::tcp_stream* stream;
  };

  // Owns a connection's stream and keeps it registered while it lives, also when its session never
  // runs because the io_context was stopped first.
  class OpenConnection {
   public:
    OpenConnection(Impl& impl, uint64_t id, std::unique_ptr<beast::tcp_stream> stream)
        : _impl(&impl), _id(id), _stream(std::move(stream)) {}
    OpenConnection(OpenConnection&& other) noexcept
        : _impl(std::exchange(other._impl, nullptr)), _id(other._id), _stream(std::move(other._stream)) {}
    OpenConnection& operator=(OpenConnection&&) = delete;
    ~OpenConnection() {
      if (_impl) _impl->unregister(_id);
    }
    [[nodiscard]] uint64_t id() const { return _id; }
    [[nodiscard]] beast::tcp_stream& stream() { return *_stream; }

   private:
    Impl* _impl;
    uint64_t _id;
    std::unique_ptr<beast::tcp_stream> _stream;
  };

  class Hooks final : public SessionHooks {
   public:
    Hooks(Impl& impl, uint64_t id) : _impl(impl), _id(id) {}
    bool enter(SessionPhase phase) override {
      std::lock_guard lock(_impl.mutex);
      _impl.table.enter(_id, phase, ConnectionTable::Clock::now());
      return !_impl.stopping;
    }
    std::variant<Answer, Route> admit(const RequestHead& head) override { return _impl.api.admit(head); }
    awaitable<Answer> answer(Route route, std::string body) override {
      return _impl.answer(route, std::move(body));
    }

   private:
    Impl& _impl;
    uint64_t _id;
  };

  ControlApi api;
  Logger& log;
  ControlOptions options;
  uint16_t boundPort = 0;

  std::mutex mutex;
  std::condition_variable connectionsGone;
  std::unordered_map<uint64_t, Connection> connections;  // guarded by mutex
  ConnectionTable table;                                 // guarded by mutex
  uint64_t nextConnection = 0;                           // guarded by mutex
  // Set once under mutex; a session enters its idle phase under mutex too, so every idle session is
  // either closed by stop or sees the flag itself.
  std::atomic<bool> stopping{false};

  // Declared after everything a handler touches, so pending handlers are destroyed first.
  asio::thread_pool blocking{kBlockingThreads};
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;

  // The service log as spawnLogged writes to it.
  FailureLog logLine() {
    return [this](std::string_view line) { log.print(line); };
  }

  Result<> listen();
  void run();
  void runIo();
  void stop();
  awaitable<void> acceptLoop();
  void admit(tcp::socket socket);
  awaitable<void> serve(OpenConnection connection);
  awaitable<Answer> answer(Route route, std::string body);
  void closeSoon(uint64_t id);  // with mutex held
  void unregister(uint64_t id);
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
  spawnLogged(io, acceptLoop(), "управление остановилось", logLine());
  unsigned count = options.threads;
  if (count == 0) count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { runIo(); });
}

void ControlServer::Impl::runIo() {
  // A handler that throws outside any coroutine (inside a composed read, say) lands here; it costs its
  // connection, never the process.
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      log.print(std::string(kSessionFailed) + ": " + describeException(std::current_exception()));
    }
  }
}

awaitable<void> ControlServer::Impl::acceptLoop() {
  asio::steady_timer pause(io);
  for (;;) {
    // At the limit new connections wait in the listen queue until one may make room for them.
    for (;;) {
      const auto now = ConnectionTable::Clock::now();
      auto roomAt = ConnectionTable::Clock::time_point::max();
      {
        std::lock_guard lock(mutex);
        roomAt = table.roomAt(now);
      }
      if (roomAt <= now) break;
      pause.expires_at(std::min(roomAt, now + kRoomCheck));
      co_await pause.async_wait(kTuple);
      if (stopping) co_return;
    }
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
    if (stopping) co_return;
    admit(std::move(socket));
  }
}

void ControlServer::Impl::admit(tcp::socket socket) {
  auto strand = socket.get_executor();
  auto stream = std::make_unique<beast::tcp_stream>(std::move(socket));
  uint64_t id = 0;
  {
    std::lock_guard lock(mutex);
    id = nextConnection++;
    const auto admission = table.add(id, ConnectionTable::Clock::now());
    if (admission.evicted) closeSoon(*admission.evicted);
    // Refused when every connection is being handled: the socket closes here.
    if (!admission.admitted) return;
    connections.emplace(id, Connection{strand, stream.get()});
  }
  // Outside the lock: the session may start at once on this thread.
  spawnLogged(strand, serve(OpenConnection(*this, id, std::move(stream))), std::string(kSessionFailed),
              logLine());
}

void ControlServer::Impl::closeSoon(uint64_t id) {
  auto it = connections.find(id);
  if (it == connections.end()) return;
  // On the connection's strand, so it either finds the connection still registered or not at all.
  asio::post(it->second.strand, [this, id] {
    std::lock_guard lock(mutex);
    if (auto found = connections.find(id); found != connections.end()) closeStream(*found->second.stream);
  });
}

void ControlServer::Impl::unregister(uint64_t id) {
  std::lock_guard lock(mutex);
  connections.erase(id);
  table.remove(id);
  connectionsGone.notify_all();
}

awaitable<Answer> ControlServer::Impl::answer(Route route, std::string body) {
  if (!api.mayBlock(route)) co_return api.handle(route, body);
  co_return co_await asio::co_spawn(
      blocking, [this, route]() -> awaitable<Answer> { co_return api.handle(route, {}); },
      asio::use_awaitable);
}

awaitable<void> ControlServer::Impl::serve(OpenConnection connection) {
  Hooks hooks(*this, connection.id());
  Session session(connection.stream(), hooks, SessionLimits{options.headerTimeout, options.bodyTimeout});
  co_await session.run();
  boost::system::error_code ignored;
  connection.stream().socket().shutdown(tcp::socket::shutdown_send, ignored);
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
    for (const uint64_t id : table.idle()) closeSoon(id);
    connectionsGone.wait_for(lock, options.shutdownGrace, [this] { return connections.empty(); });
  }
  io.stop();
  for (auto& thread : threads) thread.join();
  // No I/O thread runs any more, so what is left is closed from here. A request still waiting inside the
  // tunnel library loses its connection; its answer is dropped.
  std::lock_guard lock(mutex);
  boost::system::error_code ignored;
  acceptor.close(ignored);
  for (const auto& [id, connection] : connections) closeStream(*connection.stream);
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
