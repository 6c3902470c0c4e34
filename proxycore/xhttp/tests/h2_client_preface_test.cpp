// What the XHTTP client's HTTP/2 connection sends first, frame by frame: Chrome's SETTINGS (header table
// 65536, no push, stream window 6 MiB, header list 262144, in that order), Chrome's connection window
// (a WINDOW_UPDATE of 15663105), and the request's pseudo-headers in Chrome's order.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include "proxycore/xhttp/tests/h2_frames.hpp"
#include "proxycore/xhttp/tests/memory_stream.hpp"
#include "proxycore/xhttp/tests/xhttp_test_support.hpp"

namespace velmo::proxycore::xhttp {
namespace {

using namespace testing;

TEST(H2ClientPreface, SettingsWindowAndPseudoHeadersAreChromes) {
  asio::io_context io;
  auto output = std::make_shared<std::vector<uint8_t>>();
  MemoryStream* transport = nullptr;
  auto client = XhttpClient::create(io.get_executor(), clientSettings("stream-one"),
                                    [&]() -> asio::awaitable<Result<std::unique_ptr<ByteStream>>> {
                                      auto stream = std::make_unique<MemoryStream>(
                                          io.get_executor(), std::vector<uint8_t>{}, 1, output);
                                      transport = stream.get();
                                      co_return stream;
                                    });
  ASSERT_TRUE(client.has_value()) << client.error().text();
  const auto frames = runTask(io, [&]() -> asio::awaitable<std::vector<Frame>> {
    auto stream = co_await (*client)->open();
    EXPECT_TRUE(stream.has_value());
    asio::steady_timer timer(io);
    for (int i = 0; i < 2000; ++i) {
      auto sent = framesAfterPreface(*output);
      if (sent.size() >= 3) {
        (*client)->close();
        if (transport != nullptr) transport->close();
        co_return sent;
      }
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return framesAfterPreface(*output);
  }());
  ASSERT_GE(output->size(), 24u);
  EXPECT_EQ(std::string(output->begin(), output->begin() + 24), kClientPreface);
  ASSERT_GE(frames.size(), 3u);

  EXPECT_EQ(frames[0].type, NGHTTP2_SETTINGS);
  EXPECT_EQ(frames[0].payload, (std::vector<uint8_t>{0, 1, 0, 1,    0, 0, 0, 2, 0, 0, 0, 0,
                                                     0, 4, 0, 0x60, 0, 0, 0, 6, 0, 4, 0, 0}));
  EXPECT_EQ(frames[1].type, NGHTTP2_WINDOW_UPDATE);
  EXPECT_EQ(frames[1].stream, 0);
  EXPECT_EQ(frames[1].payload, (std::vector<uint8_t>{0x00, 0xef, 0x00, 0x01})) << "15663105";

  EXPECT_EQ(frames[2].type, NGHTTP2_HEADERS);
  const auto fields = headerFields(frames[2].payload);
  ASSERT_GE(fields.size(), 4u);
  std::vector<std::string> names;
  for (size_t i = 0; i < 4; ++i) names.push_back(fields[i].first);
  EXPECT_EQ(names, (std::vector<std::string>{":method", ":authority", ":scheme", ":path"}));
}

}  // namespace
}  // namespace velmo::proxycore::xhttp
