#include "proxycore/core/flow_relay.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <memory>
#include <vector>

#include "proxycore/core/run_on.hpp"

namespace velmo::proxycore {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// Reads from the node wait with a buffer of one TLS record's size (an idle connection holds it); while a
// download brings a record's worth or more at a time, reads take many records, so each hop between
// threads and each write into the netstack carries more. The application's bytes go out in larger writes,
// from a buffer that exists only while they flow.
constexpr size_t kDownstreamChunk = 16 * 1024;
constexpr size_t kDownstreamBulkChunk = 256 * 1024;
constexpr size_t kUpstreamChunk = 256 * 1024;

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

asio::awaitable<Result<>> closeStream(ByteStream& stream) {
  stream.close();
  co_return Result<>{};
}

asio::awaitable<Result<>> destroyStream(std::unique_ptr<ByteStream> stream) {
  stream.reset();
  co_return Result<>{};
}

// A flow's stream through the node, on the executor it lives on: every call runs there, and the flow's
// coroutine resumes on the netstack's executor once the call is done.
class NodeStream {
 public:
  NodeStream(std::unique_ptr<ByteStream> stream, asio::any_io_executor executor)
      : _stream(std::move(stream)), _executor(std::move(executor)) {}

  asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out) {
    auto operation = _stream->readSome(out);
    co_return co_await runOn(_executor, std::move(operation));
  }
  asio::awaitable<Result<>> write(std::span<const uint8_t> data) {
    auto operation = _stream->write(data);
    co_return co_await runOn(_executor, std::move(operation));
  }
  asio::awaitable<Result<>> shutdown() {
    auto operation = _stream->shutdown();
    co_return co_await runOn(_executor, std::move(operation));
  }
  asio::awaitable<void> close() {
    auto operation = closeStream(*_stream);
    (void)co_await runOn(_executor, std::move(operation));
  }
  // Once no call is outstanding: the stream goes where it lived.
  asio::awaitable<void> release() {
    auto operation = destroyStream(std::move(_stream));
    (void)co_await runOn(_executor, std::move(operation));
  }

 private:
  std::unique_ptr<ByteStream> _stream;
  asio::any_io_executor _executor;
};

// The application's bytes to the node; its FIN becomes the stream's shutdown.
asio::awaitable<void> upstream(netstack::TcpSocket& app, NodeStream& proxy) {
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
  co_await proxy.close();
}

// The halves of a pipelined step: each one that fails ends the other's side too, so that the other
// cannot wait for ever.
asio::awaitable<Result<>> writeToApplication(netstack::TcpSocket& app, std::span<const uint8_t> piece,
                                             NodeStream& proxy) {
  auto written = co_await app.write(piece);
  if (!written) co_await proxy.close();
  co_return written;
}

asio::awaitable<Result<size_t>> readFromNode(NodeStream& proxy, std::span<uint8_t> out,
                                             netstack::TcpSocket& app) {
  auto got = co_await proxy.readSome(out);
  if (!got) app.close();
  co_return got;
}

asio::awaitable<void> downstream(NodeStream& proxy, netstack::TcpSocket& app) {
  std::vector<uint8_t> buffer(kDownstreamChunk), next;
  auto got = co_await proxy.readSome(buffer);
  for (;;) {
    if (!got) break;
    if (*got == 0) {
      if (!co_await app.shutdown()) break;
      co_return;
    }
    const std::span<const uint8_t> piece = std::span(buffer).first(*got);
    if (*got < kDownstreamChunk) {
      if (!co_await app.write(piece)) break;
      if (buffer.size() > kDownstreamChunk) {
        buffer.resize(kDownstreamChunk);
        buffer.shrink_to_fit();
        next = {};
      }
      got = co_await proxy.readSome(buffer);
      continue;
    }
    // A download (a record's worth or more at a time): the next piece comes from the node, on the stream's
    // thread, while this one goes into the netstack on its own.
    next.resize(kDownstreamBulkChunk);
    auto written = writeToApplication(app, piece, proxy);
    auto read = readFromNode(proxy, next, app);
    auto both = std::move(written) && std::move(read);
    auto [wrote, more] = co_await std::move(both);
    if (!wrote) break;
    got = std::move(more);
    buffer.swap(next);
  }
  app.close();
  co_await proxy.close();
}

}  // namespace

vless::Destination flowDestination(const netstack::FlowAddress& address) {
  return vless::Destination::ip(address.destination, address.destinationPort);
}

asio::awaitable<void> FlowRelay::serveTcp(netstack::TcpRequest request) {
  ActiveFlow counted(_active);
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  if (_streamExecutor) executor = _streamExecutor();
  const vless::Destination destination = flowDestination(request.address());
  auto open = _outbound.openTcp(destination);
  auto opened = co_await runOn(executor, std::move(open));
  if (!opened) co_return;  // the request refuses as it goes
  NodeStream proxy(std::move(*opened), executor);
  auto app = co_await request.accept();
  if (app) {
    co_await (upstream(*app, proxy) && downstream(proxy, *app));
  } else {
    co_await proxy.close();
  }
  co_await proxy.release();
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
