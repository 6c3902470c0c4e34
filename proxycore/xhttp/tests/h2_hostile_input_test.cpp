// Broken or hostile HTTP/2 from a client: each case must end that connection (with GOAWAY and the
// right error where HTTP/2 defines one), never crash, and leave the server serving others.
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "proxycore/xhttp/tests/raw_h2_client.hpp"

namespace velmo::proxycore::xhttp {
namespace {

using namespace testing;

const std::string kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

std::string frame(uint32_t length, uint8_t type, uint8_t flags, uint32_t stream, std::string payload) {
  std::string out{
      static_cast<char>(length >> 16), static_cast<char>(length >> 8), static_cast<char>(length),
      static_cast<char>(type),         static_cast<char>(flags),       static_cast<char>(stream >> 24),
      static_cast<char>(stream >> 16), static_cast<char>(stream >> 8), static_cast<char>(stream)};
  return out + payload;
}

std::string emptySettings() { return frame(0, 4, 0, 0, ""); }

struct HostileCase {
  const char* name;
  std::string bytes;
  bool endInput;                   // the client shuts its side after sending
  std::optional<uint32_t> goaway;  // the GOAWAY error code the server must send, if it sends one
};

uint32_t u32(std::string_view bytes) {
  return (uint32_t(uint8_t(bytes[0])) << 24) | (uint8_t(bytes[1]) << 16) | (uint8_t(bytes[2]) << 8) |
         uint8_t(bytes[3]);
}

// The error code of the first GOAWAY (type 7) or RST_STREAM (type 3) among the server's frames.
std::optional<uint32_t> errorCode(std::string_view bytes, uint8_t type) {
  while (bytes.size() >= 9) {
    const uint32_t length = (uint8_t(bytes[0]) << 16) | (uint8_t(bytes[1]) << 8) | uint8_t(bytes[2]);
    if (bytes.size() < 9 + length) break;
    if (bytes[3] == 7 && type == 7 && length >= 8) return u32(bytes.substr(13));
    if (bytes[3] == 3 && type == 3 && length == 4) return u32(bytes.substr(9));
    bytes.remove_prefix(9 + length);
  }
  return std::nullopt;
}

std::optional<uint32_t> goawayCode(std::string_view bytes) { return errorCode(bytes, 7); }

asio::awaitable<std::string> sendHostile(tcp::endpoint endpoint, HostileCase c) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect(endpoint, asio::use_awaitable);
  co_await asio::async_write(socket, asio::buffer(c.bytes), asio::use_awaitable);
  if (c.endInput) socket.shutdown(tcp::socket::shutdown_send);
  std::string received;
  std::array<char, 4096> buffer{};
  for (;;) {
    auto [error, n] =
        co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    received.append(buffer.data(), n);
    if (error) break;  // the server closed: end of stream or reset
  }
  co_return received;
}

class H2HostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(H2HostileInput, EndsThatConnectionAndKeepsServing) {
  const HostileCase& c = GetParam();
  asio::io_context io;
  LoopbackNode node(io, serverSettings());
  const std::string received = runTask(io, sendHostile(node.endpoint(), c));
  if (c.goaway) {
    EXPECT_EQ(goawayCode(received), c.goaway);
  }
  EXPECT_EQ(node.sessions, 0u);
  const auto answers = runTask(io, rawRequests(node, {requestHeaders("GET", padded("/xh/"))}));
  EXPECT_EQ(answers.at(0).status, 400) << "the server stopped serving after " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, H2HostileInput,
    ::testing::Values(
        HostileCase{"http1Request", "GET /xh/ HTTP/1.1\r\nHost: x\r\n\r\n", false, std::nullopt},
        HostileCase{"truncatedPreface", kPreface.substr(0, 10), true, std::nullopt},
        HostileCase{"truncatedFrame", kPreface + emptySettings() + frame(100, 1, 4, 1, "\x82"), true,
                    std::nullopt},
        HostileCase{"oversizeFrame",
                    kPreface + emptySettings() + frame(1 << 20, 0, 0, 1, std::string(100, 'a')), false,
                    NGHTTP2_FRAME_SIZE_ERROR},
        HostileCase{"settingsWithBadLength", kPreface + frame(5, 4, 0, 0, "abcde"), false,
                    NGHTTP2_FRAME_SIZE_ERROR},
        HostileCase{"garbageHpack", kPreface + emptySettings() + frame(4, 1, 5, 1, "\xff\xff\xff\xff"), false,
                    NGHTTP2_COMPRESSION_ERROR},
        HostileCase{"dataOnStreamZero", kPreface + emptySettings() + frame(3, 0, 0, 0, "abc"), false,
                    NGHTTP2_PROTOCOL_ERROR},
        HostileCase{"zeroWindowUpdate", kPreface + emptySettings() + frame(4, 8, 0, 0, std::string(4, '\0')),
                    false, NGHTTP2_PROTOCOL_ERROR},
        HostileCase{"endlessGarbage", kPreface + std::string(70000, '\xee'), false, std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

// A client that ignores flow control on an upload nobody reads yet (a stream-up POST before its GET):
// DATA beyond the advertised window is refused instead of buffered.
TEST(H2HostileInput, DataBeyondTheWindowIsAFlowControlError) {
  asio::io_context io;
  LoopbackNode node(io, serverSettings());
  // A literal HEADERS block: :method POST, :scheme http, :path /xh/?x_padding=..., :authority x.
  auto literal = [](std::string name, std::string value) {
    return std::string{'\x00', static_cast<char>(name.size())} + name +
           std::string{static_cast<char>(0x7f), static_cast<char>(value.size() - 127)} + value;
  };
  std::string block = "\x83\x86";  // :method POST, :scheme http (static table)
  block += literal(":path", "/xh/session?x_padding=" + std::string(200, 'X'));
  block += std::string{'\x41', '\x01', 'x'};  // :authority x (indexed name)
  std::string bytes = kPreface + emptySettings() + frame(static_cast<uint32_t>(block.size()), 1, 4, 1, block);
  // 3 MiB: beyond the 2 MiB stream window, within the connection's.
  const std::string chunk(16384, 'd');
  for (int i = 0; i < 192; ++i) bytes += frame(16384, 0, 0, 1, chunk);
  const std::string received =
      runTask(io, sendHostile(node.endpoint(), {"overrun", bytes, true, std::nullopt}));
  const auto reset = errorCode(received, 3);
  const auto goaway = goawayCode(received);
  ASSERT_TRUE(reset || goaway);
  EXPECT_EQ(reset.value_or(goaway.value_or(0)), NGHTTP2_FLOW_CONTROL_ERROR);
}

}  // namespace
}  // namespace velmo::proxycore::xhttp

namespace velmo::proxycore::xhttp {
namespace {

using namespace testing;

// A server that accepts and then stays silent, as a path that died under the connection looks: the
// keep-alive PING goes unanswered and the connection fails instead of hanging its streams.
TEST(H2KeepAlive, SilentPeerFailsTheConnection) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket silent(io);
  acceptor.async_accept(silent, [](boost::system::error_code) {});
  const std::string error = runTask(io, [&]() -> asio::awaitable<std::string> {
    tcp::socket socket(io);
    co_await socket.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    H2Options options;
    options.keepAlivePeriod = std::chrono::seconds(1);
    options.pingTimeout = std::chrono::seconds(0);
    auto connection =
        H2Connection::start(io.get_executor(), std::make_unique<TcpStream>(std::move(socket)), options);
    if (!connection) co_return "start: " + connection.error().text();
    auto stream = (*connection)->submitRequest(requestHeaders("GET", "/xh/"), Body::none);
    if (!stream) co_return "request: " + stream.error().text();
    auto headers = co_await (*connection)->awaitHeaders(**stream);
    co_return headers ? std::string("answered") : headers.error().text();
  }());
  EXPECT_NE(error.find("PING unanswered"), std::string::npos) << error;
}

}  // namespace
}  // namespace velmo::proxycore::xhttp
