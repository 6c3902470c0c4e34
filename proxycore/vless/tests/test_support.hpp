/*
 * Runs asynchronous test code on a background thread while the test body stays synchronous. A test
 * owns a Loop, starts echo servers on its io_context, and hands coroutines to run(), which blocks
 * until they finish. The echo servers keep their sockets alive from inside their own coroutines
 * and return just a port number. The remaining helpers work without the loop: they start a child
 * process in a directory, poll until it listens or logs a line, and read or write files.
 */
#pragma once
// Shared pieces of the VLESS network tests: an io_context on its own thread, loopback echo servers,
// child processes (v2ray, openssl, curl) and temporary directories.

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "proxycore/stream/tcp_stream.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace velmo::proxycore::vless::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

// One thread runs everything on `io`, so coroutines here never execute in parallel and can share
// state without locks. The test thread should touch that state through run().
class Loop {
 public:
  // The work guard must exist before the thread starts, or io.run() could find nothing to do and
  // return at once. Members are built in declaration order, so `io`, `_work` and `_thread` must
  // stay in that order.
  Loop() : _work(asio::make_work_guard(io)), _thread([this] { io.run(); }) {}
  ~Loop() {
    _work.reset();
    // Echo servers never finish by themselves, so dropping the guard alone would not end run().
    // Coroutines still suspended are destroyed with `io`, which goes last, after the join.
    io.stop();
    _thread.join();
  }
  template <typename T>
  T run(asio::awaitable<T> task) {
    // An exception that escapes the task is rethrown here by get(). Never call this from the loop
    // thread: it would wait for work that only that thread can do.
    return asio::co_spawn(io, std::move(task), asio::use_future).get();
  }
  asio::io_context io;

 private:
  asio::executor_work_guard<asio::io_context::executor_type> _work;
  std::thread _thread;
};

// The same size and seed give the same bytes, so a failure repeats; pass different seeds where
// payloads must differ.
inline std::vector<uint8_t> randomBytes(size_t size, unsigned seed = 7) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// Echoes every TCP connection on a loopback port until the loop stops.
inline uint16_t startTcpEcho(asio::io_context& io, asio::ip::address at = asio::ip::address_v4::loopback()) {
  auto acceptor = std::make_shared<tcp::acceptor>(io, tcp::endpoint(at, 0));
  asio::co_spawn(
      io,
      [acceptor]() -> asio::awaitable<void> {
        for (;;) {
          auto socket = co_await acceptor->async_accept(asio::use_awaitable);
          // Each connection gets its own coroutine, so a slow or idle one does not hold up the
          // next accept.
          asio::co_spawn(
              acceptor->get_executor(),
              [s = std::move(socket)]() mutable -> asio::awaitable<void> {
                std::vector<uint8_t> buffer(64 * 1024);
                boost::system::error_code error;
                for (;;) {
                  const size_t n = co_await s.async_read_some(
                      asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
                  if (error) break;
                  co_await asio::async_write(s, asio::buffer(buffer.data(), n),
                                             asio::redirect_error(asio::use_awaitable, error));
                  if (error) break;
                }
                // Each chunk is written back in full before the next read, so when the peer ends
                // its side everything has been echoed and the end can be passed on.
                s.shutdown(tcp::socket::shutdown_send, error);
              },
              asio::detached);
        }
      },
      [](std::exception_ptr) {});
  // The acceptor listens from construction, so a caller may connect at once, even before the
  // accept loop has run.
  return acceptor->local_endpoint().port();
}

inline uint16_t startUdpEcho(asio::io_context& io, udp::endpoint at = {asio::ip::address_v4::loopback(), 0}) {
  auto socket = std::make_shared<udp::socket>(io, at);
  asio::co_spawn(
      io,
      [socket]() -> asio::awaitable<void> {
        // 64 KiB holds the largest UDP payload, so no datagram is truncated. Errors throw here,
        // which ends the echo quietly through the empty completion handler.
        std::vector<uint8_t> buffer(64 * 1024);
        for (;;) {
          udp::endpoint peer;
          const size_t n =
              co_await socket->async_receive_from(asio::buffer(buffer), peer, asio::use_awaitable);
          co_await socket->async_send_to(asio::buffer(buffer.data(), n), peer, asio::use_awaitable);
        }
      },
      [](std::exception_ptr) {});
  return socket->local_endpoint().port();
}

// The port is released on return, so bind it soon.
inline uint16_t freeTcpPort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

// True once something accepts on the port, false after about 10 s.
inline bool waitForListener(uint16_t port) {
  asio::io_context io;
  for (int attempt = 0; attempt < 200; ++attempt) {
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
    // The probe connection closes right away, so the listener sees one client that sends nothing.
    if (!error) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

using TemporaryDirectory = test_support::TempDir;

// A child process in `directory` with its output in child.log there; killed when the object goes.
inline std::unique_ptr<test_support::ChildProcess> startInDirectory(const std::filesystem::path& directory,
                                                                    std::vector<std::string> arguments) {
  // The shell receives the directory as $0 and the command as "$@", so neither needs quoting. The
  // exec replaces the shell, so the process being held is the program itself, and the log is
  // opened after the cd so that it lands in the directory.
  std::vector<std::string> argv{"sh", "-c", "cd \"$0\" && exec \"$@\" >>child.log 2>&1 </dev/null",
                                directory.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return std::make_unique<test_support::ChildProcess>(std::move(argv));
}

inline void writeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Waits up to about 10 s for `marker` in the file, then returns the rest of its line.
inline std::optional<std::string> waitForLine(const std::filesystem::path& path, const std::string& marker) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const auto at = text.find(marker); at != std::string::npos) {
      const auto end = text.find('\n', at);
      // The newline is required because the child may be caught in mid-write: a port 44330 could
      // otherwise be read as 443.
      if (end != std::string::npos) return text.substr(at + marker.size(), end - at - marker.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace velmo::proxycore::vless::testing
