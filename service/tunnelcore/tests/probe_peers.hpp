#pragma once
// Real peers for the channel probe's tests: a dialer that opens "tcp:host:port" straight to the
// destination (where the core would go through its outbound) and a small HTTP/1.1 server whose answers
// a test scripts per path.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/asio/spawn_logged.hpp"
#include "proxycore/stream/tcp_stream.hpp"
#include "service/tunnelcore/proxy_dialer.hpp"

namespace velmo::tunnelcore::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// An io_context on a thread of its own, stopped and joined before anything that uses it goes away.
class LoopThread {
 public:
  LoopThread() : _thread([this] { _io.run(); }) {}
  ~LoopThread() {
    _work.reset();
    _io.stop();
    _thread.join();
  }
  asio::io_context& io() { return _io; }

 private:
  asio::io_context _io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> _work{_io.get_executor()};
  std::thread _thread;
};

// Opens "tcp:host:port" straight to the destination and records what it was asked for.
class DirectDialer final : public ProxyDialer {
 public:
  asio::any_io_executor executor() const override { return _loop.io().get_executor(); }

  asio::awaitable<Result<std::unique_ptr<proxycore::ByteStream>>> dialTcp(std::string destination) override {
    {
      std::lock_guard lock(_mutex);
      _dialed.push_back(destination);
    }
    if (!destination.starts_with("tcp:")) co_return fail("not a TCP destination: " + destination);
    std::string host = destination.substr(4, destination.rfind(':') - 4);
    const std::string port = destination.substr(destination.rfind(':') + 1);
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    tcp::resolver resolver(_loop.io());
    auto [resolveError, endpoints] = co_await resolver.async_resolve(host, port, kTuple);
    if (resolveError) co_return fail("resolve " + host + ": " + resolveError.message());
    tcp::socket socket(_loop.io());
    auto [connectError, endpoint] = co_await asio::async_connect(socket, endpoints, kTuple);
    if (connectError) {
      co_return fail(
          Error("connect " + destination + ": " + connectError.message(), ErrorKind::networkOperation));
    }
    co_return std::make_unique<proxycore::TcpStream>(std::move(socket));
  }

  std::vector<std::string> dialed() const {
    std::lock_guard lock(_mutex);
    return _dialed;
  }

 private:
  mutable LoopThread _loop;
  mutable std::mutex _mutex;
  std::vector<std::string> _dialed;
};

// What the server answers for a path: the whole response, or nothing at all (the connection stays
// open and silent).
using Route = std::optional<std::string>;

// A plain HTTP/1.1 server on a loopback port: one request per connection, the answer from the route
// table, then the connection is closed. Unknown paths get 404.
class HttpServer {
 public:
  explicit HttpServer(std::map<std::string, Route> routes) : _routes(std::move(routes)) {
    _acceptor.open(tcp::v4());
    _acceptor.bind({asio::ip::address_v4::loopback(), 0});
    _acceptor.listen();
    spawnLogged(_loop.io(), accept(), "test http server accept");
  }
  ~HttpServer() {
    asio::post(_loop.io(), [this] {
      boost::system::error_code ignored;
      _acceptor.close(ignored);
    });
  }

  uint16_t port() const { return _acceptor.local_endpoint().port(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
  }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto [error, socket] = co_await _acceptor.async_accept(kTuple);
      if (error) co_return;
      spawnLogged(_loop.io(), serve(std::make_shared<tcp::socket>(std::move(socket))),
                  "test http server session");
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<tcp::socket> socket) {
    std::string head;
    auto [error, n] =
        co_await asio::async_read_until(*socket, asio::dynamic_buffer(head), "\r\n\r\n", kTuple);
    if (error) co_return;
    {
      std::lock_guard lock(_mutex);
      _requests.push_back(head.substr(0, n));
    }
    const size_t start = head.find(' ') + 1;
    const std::string path = head.substr(start, head.find(' ', start) - start);
    const auto route = _routes.find(path);
    const Route answer =
        route == _routes.end() ? Route("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") : route->second;
    if (!answer) {
      _silent.push_back(socket);  // held open until the server goes
      co_return;
    }
    co_await asio::async_write(*socket, asio::buffer(*answer), kTuple);
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
  }

  std::map<std::string, Route> _routes;
  LoopThread _loop;
  tcp::acceptor _acceptor{_loop.io()};
  mutable std::mutex _mutex;
  std::vector<std::string> _requests;
  std::vector<std::shared_ptr<tcp::socket>> _silent;
};

inline std::string ok(size_t bodyBytes) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodyBytes) + "\r\n\r\n" +
         std::string(bodyBytes, 'x');
}

inline std::string redirect(unsigned status, const std::string& location) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " Moved\r\n";
  if (!location.empty()) answer += "Location: " + location + "\r\n";
  return answer + "Content-Length: 0\r\n\r\n";
}

}  // namespace velmo::tunnelcore::testing
