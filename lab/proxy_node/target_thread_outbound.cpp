#include "lab/proxy_node/target_thread_outbound.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <vector>

namespace velmo::lab::proxy_node {

namespace asio = boost::asio;
using proxycore::ByteStream;

struct TargetThread {
  asio::io_context io;
  // Set when the outbound goes: no operation starts on the thread any more.
  std::atomic<bool> closed = false;
  std::vector<std::weak_ptr<ByteStream>> connections;  // touched only on the thread
};

namespace {

Error targetsClosed() {
  return Error("the node's target connections are closed", ErrorKind::networkOperation);
}

// A stream every operation of which runs on the target thread; the caller awaits it from its own.
class ThreadBoundStream final : public ByteStream {
 public:
  ThreadBoundStream(std::shared_ptr<ByteStream> inner, std::shared_ptr<TargetThread> target)
      : _inner(std::move(inner)), _target(std::move(target)) {}
  // The connection is released on its own thread, never while that thread is using it.
  ~ThreadBoundStream() override {
    asio::post(_target->io, [inner = std::move(_inner)] {});
  }

  // The operations are named locals, not temporaries of the co_await: GCC 12 can leave a temporary
  // with a destructor outside the coroutine frame, where it is gone by the time the await resumes.
  [[nodiscard]] asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) override {
    if (_target->closed) co_return std::unexpected(targetsClosed());
    auto operation = [inner = _inner, out] { return inner->readSome(out); };
    co_return co_await asio::co_spawn(_target->io, std::move(operation), asio::use_awaitable);
  }
  [[nodiscard]] asio::awaitable<Result<>> write(std::span<const uint8_t> data) override {
    if (_target->closed) co_return std::unexpected(targetsClosed());
    auto operation = [inner = _inner, data] { return inner->write(data); };
    co_return co_await asio::co_spawn(_target->io, std::move(operation), asio::use_awaitable);
  }
  [[nodiscard]] asio::awaitable<Result<>> shutdown() override {
    if (_target->closed) co_return std::unexpected(targetsClosed());
    auto operation = [inner = _inner] { return inner->shutdown(); };
    co_return co_await asio::co_spawn(_target->io, std::move(operation), asio::use_awaitable);
  }
  void close() override {
    asio::post(_target->io, [inner = _inner] { inner->close(); });
  }

 private:
  std::shared_ptr<ByteStream> _inner;
  std::shared_ptr<TargetThread> _target;
};

}  // namespace

TargetThreadOutbound::TargetThreadOutbound(std::unique_ptr<proxycore::vless::Outbound> inner)
    : _inner(std::move(inner)),
      _target(std::make_shared<TargetThread>()),
      _work(asio::make_work_guard(_target->io)),
      _thread([target = _target] { target->io.run(); }) {}

TargetThreadOutbound::~TargetThreadOutbound() {
  _target->closed = true;
  // Closing them ends whatever waits on them, and each waiter is handed its failure; run() returns once
  // nothing is left. Stopping the thread instead would strand those waiters, and their relays with them.
  asio::post(_target->io, [target = _target] {
    for (auto& connection : target->connections)
      if (auto live = connection.lock()) live->close();
    target->connections.clear();
  });
  _work.reset();
  _thread.join();
}

asio::awaitable<Result<std::unique_ptr<ByteStream>>> TargetThreadOutbound::dialTcp(
    const proxycore::vless::Destination& destination) {
  if (_target->closed) co_return std::unexpected(targetsClosed());
  // Dialled there, so the connection's sockets belong to that thread's io_context.
  auto dial = [inner = _inner, target = _target,
               destination]() -> asio::awaitable<Result<std::shared_ptr<ByteStream>>> {
    auto dialed = co_await inner->dialTcp(destination);
    if (!dialed) co_return std::unexpected(dialed.error());
    std::shared_ptr<ByteStream> connection(std::move(*dialed));
    std::erase_if(target->connections, [](const auto& weak) { return weak.expired(); });
    target->connections.push_back(connection);
    co_return connection;
  };
  auto dialed = co_await asio::co_spawn(_target->io, std::move(dial), asio::use_awaitable);
  if (!dialed) co_return std::unexpected(dialed.error());
  co_return std::make_unique<ThreadBoundStream>(std::move(*dialed), _target);
}

asio::awaitable<Result<std::unique_ptr<proxycore::vless::UdpOutboundSocket>>>
TargetThreadOutbound::openUdp() {
  co_return co_await _inner->openUdp();
}

}  // namespace velmo::lab::proxy_node
