#include "proxycore/core/flow_relay.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <memory>
#include <vector>

namespace velmo::proxycore {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// Reads from the node wait with a buffer of one TLS record's size (an idle connection holds it); the
// application's bytes go out in larger writes, from a buffer that exists only while they flow.
constexpr size_t kDownstreamChunk = 16 * 1024;
constexpr size_t kUpstreamChunk = 64 * 1024;

// Counts a flow while its coroutine runs, however it ends.
class ActiveFlow {
 public:
  explicit ActiveFlow(size_t& count) : _count(count) { ++_count; }
  ~ActiveFlow() { --_count; }
  ActiveFlow(const ActiveFlow&) = delete;
  ActiveFlow& operator=(const ActiveFlow&) = delete;

 private:
  size_t& _count;
};

// The application's bytes to the node; its FIN becomes the stream's shutdown.
asio::awaitable<void> upstream(netstack::TcpSocket& app, ByteStream& proxy) {
  std::unique_ptr<uint8_t[]> buffer;  // not zeroed: it is written before it is read
  for (;;) {
    if (auto ready = co_await app.waitReadable(); ready && *ready > 0 && !buffer) {
      buffer = std::make_unique_for_overwrite<uint8_t[]>(kUpstreamChunk);
    }
    auto got = co_await app.readSome(buffer ? std::span(buffer.get(), kUpstreamChunk) : std::span<uint8_t>());
    if (!got) break;
    if (*got == 0) {
      if (!co_await proxy.shutdown()) break;
      co_return;
    }
    if (!co_await proxy.write(std::span(buffer.get(), *got))) break;
    if (app.available() == 0) buffer.reset();
  }
  // Either side failing ends both: the application sees a reset, the node a closed connection.
  app.close();
  proxy.close();
}

asio::awaitable<void> downstream(ByteStream& proxy, netstack::TcpSocket& app) {
  std::vector<uint8_t> buffer(kDownstreamChunk);
  for (;;) {
    auto got = co_await proxy.readSome(buffer);
    if (!got) break;
    if (*got == 0) {
      if (!co_await app.shutdown()) break;
      co_return;
    }
    if (!co_await app.write(std::span(buffer).first(*got))) break;
  }
  app.close();
  proxy.close();
}

}  // namespace

vless::Destination flowDestination(const netstack::FlowAddress& address) {
  return vless::Destination::ip(address.destination, address.destinationPort);
}

asio::awaitable<void> FlowRelay::serveTcp(netstack::TcpRequest request) {
  ActiveFlow counted(_active);
  auto proxy = co_await _outbound.openTcp(flowDestination(request.address()));
  if (!proxy) co_return;  // the request refuses as it goes
  auto app = co_await request.accept();
  if (!app) {
    (*proxy)->close();
    co_return;
  }
  co_await (upstream(*app, **proxy) && downstream(**proxy, *app));
}

asio::awaitable<void> FlowRelay::serveUdp(netstack::UdpFlow flow) {
  ActiveFlow counted(_active);
  const netstack::FlowAddress address = flow.address();
  const vless::Destination destination = flowDestination(address);
  // One identity per application socket, so the node keeps one outbound port for it.
  const auto globalId =
      vless::xudpGlobalId("udp:" + joinHostPort(address.source.toString(), address.sourcePort));
  auto session = co_await _outbound.openUdp(destination, globalId);
  if (!session) co_return;  // the flow ends; its datagrams were dropped
  auto toNode = [&]() -> asio::awaitable<void> {
    while (auto payload = co_await flow.receive()) {
      // A named value: GCC 12 frees a temporary inside a co_await expression twice.
      const vless::Datagram datagram{destination, std::move(*payload)};
      if (!co_await (*session)->send(datagram)) break;
    }
    (*session)->close();
  };
  auto fromNode = [&]() -> asio::awaitable<void> {
    for (;;) {
      auto datagram = co_await (*session)->receive();
      if (!datagram || !*datagram) break;
      (void)flow.send((*datagram)->payload);  // one too large for the MTU is dropped, as a router would
    }
    flow.close();
  };
  co_await (toNode() && fromNode());
}

}  // namespace velmo::proxycore
