// The netstack's input path: any bytes as a packet from the TUN device, against a stack whose handler
// accepts every connection (so segments reach an established connection) and echoes UDP. Each input
// is split at 0xFF 0xFF 0xFF 0xFF marks into several packets, so a SYN, its ACK and data can follow each
// other in one run.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>

#include "netstack/netstack.hpp"
#include "netstack/tests/capture_device.hpp"

namespace {

using namespace velmo::netstack;
namespace asio = boost::asio;

class AcceptingHandler final : public Handler {
 public:
  asio::awaitable<void> serveTcp(TcpRequest request) override {
    auto socket = co_await request.accept();
    if (!socket) co_return;
    std::vector<uint8_t> buffer(4096);
    for (;;) {
      auto got = co_await socket->readSome(buffer);
      if (!got || *got == 0) break;
      if (!co_await socket->write(std::span(buffer).first(*got))) break;
    }
    (void)co_await socket->shutdown();
  }
  asio::awaitable<void> serveUdp(UdpFlow flow) override {
    while (auto datagram = co_await flow.receive()) (void)flow.send(*datagram);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  asio::io_context io;
  testing::CaptureDevice device(1500);
  AcceptingHandler handler;
  {
    StackOptions options;
    options.sequenceSeed = 1;
    Stack stack(io.get_executor(), device, handler, options);
    const std::span<const uint8_t> input(data, size);
    static constexpr std::array<uint8_t, 4> kMark{0xff, 0xff, 0xff, 0xff};
    auto from = input.begin();
    for (;;) {
      auto mark = std::search(from, input.end(), kMark.begin(), kMark.end());
      stack.input(std::span<const uint8_t>(from, mark));
      io.restart();
      io.poll();
      if (mark == input.end()) break;
      from = mark + kMark.size();
    }
    stack.close();
    io.restart();
    io.poll();
  }
  io.restart();
  io.run();
  return 0;
}
