// Feeds arbitrary client bytes to the XHTTP server's HTTP/2 connection, in pieces whose size the first
// byte picks. Sessions it opens echo. Nothing may crash, hang or grow without bound.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>

#include "proxycore/xhttp/tests/memory_stream.hpp"
#include "proxycore/xhttp/xhttp_server.hpp"

using namespace velmo::proxycore;

namespace {

boost::asio::awaitable<void> echo(std::unique_ptr<ByteStream> stream) {
  std::vector<uint8_t> buffer(4096);
  for (;;) {
    auto n = co_await stream->readSome(buffer);
    if (!n || *n == 0) co_return;
    if (!co_await stream->write({buffer.data(), *n})) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  boost::asio::io_context io;
  xhttp::ServerSettings settings;
  settings.path = "/xh";
  settings.maxEachPostBytes = 4096;
  auto server = xhttp::XhttpServer::create(io.get_executor(), settings, [&](std::unique_ptr<ByteStream> s) {
    boost::asio::co_spawn(io, echo(std::move(s)), boost::asio::detached);
  });
  if (!server) return 0;
  auto output = std::make_shared<std::vector<uint8_t>>();
  (void)(*server)->serve(std::make_unique<xhttp::testing::MemoryStream>(
      io.get_executor(), std::vector<uint8_t>(data + 1, data + size), size_t{data[0]} * 7 + 1, output));
  // Only ready work runs: the session timers never fire, and once the input is used up and the answers
  // are written, close() ends the rest.
  while (io.poll() > 0) {
  }
  (*server)->close();
  while (io.poll() > 0) {
  }
  return 0;
}
