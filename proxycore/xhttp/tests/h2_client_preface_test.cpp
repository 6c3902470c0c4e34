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

// What a client with `settings` sends on a fresh connection for its first stream-one request.
std::vector<uint8_t> firstBytes(ClientSettings settings) {
  asio::io_context io;
  auto output = std::make_shared<std::vector<uint8_t>>();
  MemoryStream* transport = nullptr;
  auto client = XhttpClient::create(
      io.get_executor(), std::move(settings), [&]() -> asio::awaitable<Result<std::unique_ptr<ByteStream>>> {
        auto stream = std::make_unique<MemoryStream>(io.get_executor(), std::vector<uint8_t>{}, 1, output);
        transport = stream.get();
        co_return stream;
      });
  EXPECT_TRUE(client.has_value()) << client.error().text();
  if (!client) return {};
  runTask(io, [&]() -> asio::awaitable<bool> {
    auto stream = co_await (*client)->open();
    EXPECT_TRUE(stream.has_value());
    asio::steady_timer timer(io);
    for (int i = 0; i < 2000 && framesAfterPreface(*output).size() < 3; ++i) {
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(asio::use_awaitable);
    }
    (*client)->close();
    if (transport != nullptr) transport->close();
    co_return true;
  }());
  return *output;
}

std::vector<std::pair<std::string, std::string>> requestFields(ClientSettings settings) {
  const auto frames = framesAfterPreface(firstBytes(std::move(settings)));
  const auto headers =
      std::find_if(frames.begin(), frames.end(), [](const Frame& f) { return f.type == NGHTTP2_HEADERS; });
  if (headers == frames.end()) return {};
  return headerFields(headers->payload);
}

TEST(H2ClientPreface, SettingsWindowAndPseudoHeadersAreChromes) {
  const auto output = std::make_shared<std::vector<uint8_t>>(firstBytes(clientSettings("stream-one")));
  const auto frames = framesAfterPreface(*output);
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

// Configured headers join Chrome's fetch() headers, replacing those of the same name; a User-Agent other
// than "chrome" leaves the browser headers out, as the reference does.
TEST(H2ClientPreface, ConfiguredHeadersJoinOrReplaceChromes) {
  const auto value = [](const auto& fields, std::string_view name) {
    std::vector<std::string> values;
    for (const auto& [n, v] : fields)
      if (n == name) values.push_back(v);
    return values;
  };
  auto settings = clientSettings("stream-one");
  settings.headers = {{"x-tenant", "blue"}, {"accept-language", "de-DE"}, {"user-agent", "chrome"}};
  auto fields = requestFields(settings);
  EXPECT_EQ(value(fields, "x-tenant"), std::vector<std::string>{"blue"});
  EXPECT_EQ(value(fields, "accept-language"), std::vector<std::string>{"de-DE"});
  ASSERT_EQ(value(fields, "user-agent").size(), 1u);
  EXPECT_NE(value(fields, "user-agent")[0].find("Chrome/"), std::string::npos);
  EXPECT_EQ(value(fields, "sec-ch-ua-mobile"), std::vector<std::string>{"?0"});

  settings.headers = {{"user-agent", "probe/1.0"}};
  fields = requestFields(settings);
  EXPECT_EQ(value(fields, "user-agent"), std::vector<std::string>{"probe/1.0"});
  EXPECT_TRUE(value(fields, "sec-ch-ua").empty());
  EXPECT_EQ(value(fields, "referer").size(), 1u) << "the padding stays";
}

}  // namespace
}  // namespace velmo::proxycore::xhttp
