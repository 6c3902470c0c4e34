// The netstack's input path: any bytes as a packet from the TUN device, against a stack whose handler
// accepts every connection (so segments reach an established connection) and echoes UDP. Each input
// is split at 0xFF 0xFF 0xFF 0xFF marks into several packets, so a SYN, its ACK and data can follow each
// other in one run. Each packet goes in as it is and then once more with its checksums made right, so
// mutations get past the checks into the TCP and UDP code.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstdint>

#include "netstack/netstack.hpp"
#include "netstack/tests/capture_device.hpp"
#include "tun/gso.hpp"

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

uint16_t load16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}
void store16(std::span<uint8_t> bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<uint8_t>(value);
}

// The IPv4 header checksum and the TCP or UDP checksum, recomputed over whatever the packet holds.
std::vector<uint8_t> withChecksums(std::span<const uint8_t> input) {
  std::vector<uint8_t> packet(input.begin(), input.end());
  const std::span<uint8_t> bytes(packet);
  size_t transport = 0, end = 0, addresses = 0, addressBytes = 0;
  uint8_t protocol = 0;
  if (bytes.size() >= 20 && bytes[0] >> 4 == 4) {
    transport = static_cast<size_t>(bytes[0] & 0x0f) * 4;
    if (transport < 20 || transport > bytes.size()) return packet;
    store16(bytes, 10, 0);
    store16(bytes, 10, velmo::tun::internetChecksum(bytes.first(transport)));
    end = std::min<size_t>(load16(bytes, 2), bytes.size());
    protocol = bytes[9], addresses = 12, addressBytes = 8;
  } else if (bytes.size() >= 40 && bytes[0] >> 4 == 6) {
    transport = 40;
    end = std::min<size_t>(40 + load16(bytes, 4), bytes.size());
    protocol = bytes[6], addresses = 8, addressBytes = 32;
  } else {
    return packet;
  }
  if (end < transport) return packet;
  const size_t length = end - transport;
  const size_t checksumAt = protocol == kProtocolTcp ? 16 : protocol == kProtocolUdp ? 6 : SIZE_MAX;
  if (checksumAt == SIZE_MAX || length < checksumAt + 2) return packet;
  uint32_t pseudo = protocol + static_cast<uint32_t>(length);
  for (size_t i = 0; i < addressBytes; i += 2) pseudo += load16(bytes, addresses + i);
  store16(bytes, transport + checksumAt, 0);
  store16(bytes, transport + checksumAt,
          velmo::tun::internetChecksum(bytes.subspan(transport, length), pseudo));
  return packet;
}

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
      const std::span<const uint8_t> packet(from, mark);
      stack.input(packet);
      stack.input(withChecksums(packet));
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
