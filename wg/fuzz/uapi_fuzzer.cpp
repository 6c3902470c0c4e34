// Feeds arbitrary bytes through the UAPI stream framing and the set/get operations.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wg/tests/memory_network.hpp"
#include "wg/uapi_session.hpp"

// Splits the input at newlines and hands the lines to a session on a fresh in-memory device until
// the input ends or the session closes, then ends the stream, reads the settings back and brings
// the device up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmo::wg;
  testing::FakeClock clock;
  testing::MemoryNetwork network;
  testing::MemoryTransport transport(network, velmo::IpAddress::v4({127, 0, 0, 1}));
  testing::MemorySink sink;
  Device device(transport, sink, clock);
  transport.device = &device;
  UapiSession session(device);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty() && !session.closed()) {
    size_t end = input.find('\n');
    (void)session.onLine(input.substr(0, end));
    // With no newline left, substr above took the whole rest, and the empty view ends the loop.
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
  }
  (void)session.onEndOfStream();
  (void)device.uapiGet();
  (void)device.up();
  network.deliverAll();
  return 0;
}
