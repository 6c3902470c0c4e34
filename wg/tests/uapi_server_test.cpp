/*
 * Runs a UAPI server on a real Unix socket in a temporary directory and talks to it as an outside
 * client would. The server's handlers run on one background thread inside io.run(), while the test
 * thread connects, writes and reads through an io_context of its own. A test may first prepare the
 * directory, then calls start(), then exchange() as often as it needs; TearDown stops the loop,
 * joins the thread and only then frees the server.
 */
#include "wg/uapi_server_linux.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <thread>

#include "tests/support/temp_dir.hpp"
#include "wg/tests/memory_network.hpp"

namespace velmo::wg {
namespace {

using boost::asio::local::stream_protocol;
using ::testing::HasSubstr;

class UapiServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temporary.path().empty()); }
  void TearDown() override {
    // The loop ends first: a connection accepted as the server went would otherwise run its handler on
    // the freed server (seen under ASan).
    io.stop();
    // The thread is joinable only if start() got as far as creating it; join() on an empty
    // std::thread would throw.
    if (thread.joinable()) thread.join();
    server.reset();
  }
  void start() {
    auto listening = UapiServer::listen(io, device, directory, "wgtest0");
    ASSERT_TRUE(listening) << listening.error().text();
    server = std::move(*listening);
    thread = std::thread([this] { io.run(); });
  }
  // One request on a fresh connection; returns everything up to the blank line after "errno=".
  std::string exchange(const std::string& request) {
    boost::asio::io_context client;
    stream_protocol::socket socket(client);
    socket.connect(stream_protocol::endpoint((directory / "wgtest0.sock").string()));
    boost::asio::write(socket, boost::asio::buffer(request));
    boost::asio::streambuf reply;
    boost::system::error_code error;
    // Errors land in the variable and are not thrown, so a connection closed early returns what
    // has arrived and the caller's comparison shows it.
    boost::asio::read_until(socket, reply, std::string("errno="), error);
    boost::asio::read_until(socket, reply, std::string("\n\n"), error);
    return {boost::asio::buffers_begin(reply.data()), boost::asio::buffers_end(reply.data())};
  }

  testing::FakeClock clock;
  testing::MemoryNetwork network;
  testing::MemoryTransport transport{network, IpAddress::v4({127, 0, 0, 1})};
  testing::MemorySink sink;
  Device device{transport, sink, clock};
  boost::asio::io_context io;
  std::unique_ptr<UapiServer> server;
  std::thread thread;
  test_support::TempDir temporary{"velmo-uapi"};
  // Initialised from temporary, so it must be declared after it.
  std::filesystem::path directory = temporary.path() / "wireguard";
};

TEST_F(UapiServerTest, ServesSetAndGetOnTheSocket) {
  start();
  struct stat info {};
  ASSERT_EQ(stat((directory / "wgtest0.sock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u) << "the socket must be owner-only";
  EXPECT_EQ(exchange("set=1\nlisten_port=4242\nfwmark=7\n\n"), "errno=0\n\n");
  EXPECT_EQ(exchange("get=1\n\n"), "listen_port=4242\nfwmark=7\nerrno=0\n\n");
  EXPECT_EQ(exchange("set=1\nlisten_port=99999\n\n"), "errno=-22\n\n");
}

TEST_F(UapiServerTest, ReplacesAStaleSocketButNotALiveOne) {
  std::filesystem::create_directories(directory);
  std::ofstream(directory / "wgtest0.sock") << "left over";
  start();
  EXPECT_THAT(exchange("get=1\n\n"), HasSubstr("errno=0"));
  // The first server still listens on this path, so a second one must be turned away.
  auto second = UapiServer::listen(io, device, directory, "wgtest0");
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().text(), HasSubstr("already in use"));
}

}  // namespace
}  // namespace velmo::wg
