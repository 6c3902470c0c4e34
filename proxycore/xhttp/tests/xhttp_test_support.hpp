/*
 * Runs client and server of an XHTTP exchange on one io_context. The node accepts TCP connections
 * and passes each to the server, and every session the server reports is counted and echoed back.
 * Tests reach it through dialer() and wait with runTask, which stops the context once its
 * coroutine ends, so a caller that needs further progress must restart it. The counters have no
 * lock and belong to the thread that runs the context. Client and server settings share one path,
 * so they match unless a test changes them.
 */
#pragma once
// A loopback XHTTP node for tests: our server behind a TCP listener on 127.0.0.1 (port 0), an echo or
// recording session handler, and a runner that drives one coroutine on the test thread.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>

#include "proxycore/stream/tcp_stream.hpp"
#include "proxycore/xhttp/xhttp_client.hpp"
#include "proxycore/xhttp/xhttp_server.hpp"

namespace velmo::proxycore::xhttp::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Runs `task` on `io` until it completes (background timers may still be pending) and returns its value.
template <typename T>
T runTask(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    result.emplace(std::move(value));
    // Without this, run() would not return while the node's accept loop is still waiting.
    io.stop();
  });
  // Clears the stopped state left by an earlier runTask; otherwise run() would return at once with
  // no result.
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline asio::awaitable<void> echo(std::unique_ptr<ByteStream> stream) {
  std::vector<uint8_t> buffer(32 * 1024);
  for (;;) {
    auto n = co_await stream->readSome(buffer);
    if (!n) co_return;
    // Zero bytes means the peer ended its upload, so the echo ends its own direction in turn.
    // Tests that wait for the end of the stream depend on this.
    if (*n == 0) {
      (void)co_await stream->shutdown();
      co_return;
    }
    if (!co_await stream->write({buffer.data(), *n})) co_return;
  }
}

class LoopbackNode {
 public:
  LoopbackNode(asio::io_context& io, ServerSettings settings)
      : _io(io), _acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    auto server =
        XhttpServer::create(io.get_executor(), std::move(settings), [this](std::unique_ptr<ByteStream> s) {
          ++sessions;
          asio::co_spawn(_io, echo(std::move(s)), asio::detached);
        });
    EXPECT_TRUE(server.has_value()) << server.error().text();
    _server = *server;
    asio::co_spawn(io, acceptLoop(), asio::detached);
  }
  // The context must outlive the node. Closing the acceptor makes the pending accept fail, and the
  // loop then returns without touching a member.
  ~LoopbackNode() {
    _acceptor.close();
    _server->close();
  }

  [[nodiscard]] tcp::endpoint endpoint() const { return _acceptor.local_endpoint(); }
  [[nodiscard]] XhttpServer& server() { return *_server; }

  XhttpClient::Dialer dialer() {
    return [this]() -> asio::awaitable<Result<std::unique_ptr<ByteStream>>> {
      tcp::socket socket(_io);
      auto [error] = co_await socket.async_connect(endpoint(), asio::as_tuple(asio::use_awaitable));
      if (error) co_return fail("connect: " + error.message(), ErrorKind::networkOperation);
      co_return std::make_unique<TcpStream>(std::move(socket));
    };
  }

  // Counts TCP connections, while sessions counts logical streams; the gap between them shows
  // connection reuse.
  size_t accepted = 0;
  size_t sessions = 0;

 private:
  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [error, socket] = co_await _acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      ++accepted;
      (void)_server->serve(std::make_unique<TcpStream>(std::move(socket)));
    }
  }

  asio::io_context& _io;
  tcp::acceptor _acceptor;
  std::shared_ptr<XhttpServer> _server;
};

inline ClientSettings clientSettings(std::string mode) {
  ClientSettings settings;
  settings.path = "/xh";
  settings.mode = std::move(mode);
  settings.authority = "node.example";
  settings.security = Security::none;
  return settings;
}

inline ServerSettings serverSettings() {
  ServerSettings settings;
  settings.path = "/xh";
  return settings;
}

}  // namespace velmo::proxycore::xhttp::testing
