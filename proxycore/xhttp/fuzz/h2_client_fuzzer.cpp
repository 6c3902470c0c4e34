// Feeds arbitrary server bytes to an XHTTP client connection (HTTP/2 frames, the response head, the
// download body), in pieces whose size the first byte picks; the second byte picks the mode. Nothing may
// crash, hang or grow without bound.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>

#include "proxycore/xhttp/tests/memory_stream.hpp"
#include "proxycore/xhttp/xhttp_client.hpp"

using namespace velmo::proxycore;

namespace {

boost::asio::awaitable<void> session(std::shared_ptr<xhttp::XhttpClient> client) {
  auto stream = co_await client->open();
  if (!stream) co_return;
  const uint8_t request[] = {0,  1,  2,  3,  4, 5, 6, 7,  8, 9,   10, 11, 12,
                             13, 14, 15, 16, 0, 1, 0, 80, 1, 127, 0,  0,  1};
  (void)co_await (*stream)->write(request);
  std::vector<uint8_t> buffer(4096);
  for (;;) {
    auto n = co_await (*stream)->readSome(buffer);
    if (!n || *n == 0) co_return;
  }
}

boost::asio::awaitable<velmo::Result<std::unique_ptr<ByteStream>>> dialMemory(
    boost::asio::any_io_executor executor, std::vector<uint8_t> input, size_t piece) {
  co_return std::make_unique<xhttp::testing::MemoryStream>(executor, std::move(input), piece,
                                                           std::make_shared<std::vector<uint8_t>>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  boost::asio::io_context io;
  static const char* const kModes[] = {"stream-one", "stream-up", "packet-up"};
  xhttp::ClientSettings settings;
  settings.path = "/xh";
  settings.mode = kModes[data[1] % 3];
  settings.authority = "node.example";
  const size_t piece = size_t{data[0]} * 7 + 1;
  std::vector<uint8_t> input(data + 2, data + size);
  auto client = xhttp::XhttpClient::create(io.get_executor(), settings,
                                           [&] { return dialMemory(io.get_executor(), input, piece); });
  if (!client) return 0;
  boost::asio::co_spawn(io, session(*client), boost::asio::detached);
  // Only ready work runs, so the keep-alive and idle timers never fire; close() then ends the connection.
  while (io.poll() > 0) {
  }
  (*client)->close();
  while (io.poll() > 0) {
  }
  return 0;
}
