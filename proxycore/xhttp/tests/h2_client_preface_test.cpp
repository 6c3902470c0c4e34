// What the XHTTP client's HTTP/2 connection sends first, frame by frame: Chrome's SETTINGS (header table
// 65536, no push, stream window 6 MiB, header list 262144, in that order), Chrome's connection window
// (a WINDOW_UPDATE of 15663105), and the request's pseudo-headers in Chrome's order.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include "proxycore/xhttp/tests/memory_stream.hpp"
#include "proxycore/xhttp/tests/xhttp_test_support.hpp"

namespace velmo::proxycore::xhttp {
namespace {

using namespace testing;

struct Frame {
  uint8_t type = 0;
  int32_t stream = 0;
  std::vector<uint8_t> payload;
};

std::vector<Frame> framesAfterPreface(const std::vector<uint8_t>& bytes) {
  std::vector<Frame> frames;
  size_t at = 24;
  while (at + 9 <= bytes.size()) {
    const size_t length = size_t{bytes[at]} << 16 | size_t{bytes[at + 1]} << 8 | bytes[at + 2];
    if (at + 9 + length > bytes.size()) break;
    Frame frame;
    frame.type = bytes[at + 3];
    frame.stream =
        static_cast<int32_t>((uint32_t{bytes[at + 5]} & 0x7f) << 24 | uint32_t{bytes[at + 6]} << 16 |
                             uint32_t{bytes[at + 7]} << 8 | bytes[at + 8]);
    frame.payload.assign(bytes.begin() + static_cast<long>(at + 9),
                         bytes.begin() + static_cast<long>(at + 9 + length));
    frames.push_back(std::move(frame));
    at += 9 + length;
  }
  return frames;
}

std::vector<std::string> headerNames(const std::vector<uint8_t>& block) {
  nghttp2_hd_inflater* inflater = nullptr;
  std::vector<std::string> names;
  if (nghttp2_hd_inflate_new(&inflater) != 0) return names;
  std::span<const uint8_t> in(block);
  for (;;) {
    nghttp2_nv nv{};
    int flags = 0;
    const auto used = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, in.data(), in.size(), 1);
    if (used < 0) break;
    in = in.subspan(static_cast<size_t>(used));
    if (flags & NGHTTP2_HD_INFLATE_EMIT)
      names.emplace_back(reinterpret_cast<const char*>(nv.name), nv.namelen);
    if (flags & NGHTTP2_HD_INFLATE_FINAL) break;
    if (used == 0 && in.empty()) break;
  }
  nghttp2_hd_inflate_del(inflater);
  return names;
}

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
  EXPECT_EQ(std::string(output->begin(), output->begin() + 24), "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  ASSERT_GE(frames.size(), 3u);

  EXPECT_EQ(frames[0].type, NGHTTP2_SETTINGS);
  EXPECT_EQ(frames[0].payload, (std::vector<uint8_t>{0, 1, 0, 1,    0, 0, 0, 2, 0, 0, 0, 0,
                                                     0, 4, 0, 0x60, 0, 0, 0, 6, 0, 4, 0, 0}));
  EXPECT_EQ(frames[1].type, NGHTTP2_WINDOW_UPDATE);
  EXPECT_EQ(frames[1].stream, 0);
  EXPECT_EQ(frames[1].payload, (std::vector<uint8_t>{0x00, 0xef, 0x00, 0x01})) << "15663105";

  EXPECT_EQ(frames[2].type, NGHTTP2_HEADERS);
  const auto names = headerNames(frames[2].payload);
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{":method", ":authority", ":scheme", ":path"}));
}

}  // namespace
}  // namespace velmo::proxycore::xhttp
