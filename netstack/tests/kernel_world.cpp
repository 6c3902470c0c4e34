/*
 * Puts the stack between two ends that both use the kernel's TCP. SetUp() opens the TUN device in
 * the application namespace and starts two threads in the far one, the first for the servers, the
 * second for the stack and its handler. Traffic from inApp() enters the device, the stack hands
 * each flow to SocketHandler, and that copies the bytes between the flow and a kernel socket to
 * the server. While its thread runs, the stack is used through work on _stackIo; TearDown() closes
 * it there and joins both threads before freeing it.
 */
#include "netstack/tests/kernel_world.hpp"

#include <boost/asio/post.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

namespace velmo::netstack::testing {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

asio::ip::address toAsio(const IpAddress& address) {
  if (address.isV4()) {
    asio::ip::address_v4::bytes_type bytes;
    std::copy_n(address.bytes().begin(), 4, bytes.begin());
    return asio::ip::address_v4(bytes);
  }
  asio::ip::address_v6::bytes_type bytes;
  std::copy_n(address.bytes().begin(), 16, bytes.begin());
  return asio::ip::address_v6(bytes);
}

// --- the handler --------------------------------------------------------------------------------------

asio::awaitable<void> appToFar(TcpSocket& app, tcp::socket& far) {
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    auto got = co_await app.readSome(buffer);
    if (!got) break;
    // Zero bytes means the application ended its side. Only the sending half of the far socket is
    // shut down, since farToApp() may still be carrying the answer.
    if (*got == 0) {
      boost::system::error_code ignored;
      far.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    auto [error, written] = co_await asio::async_write(far, asio::buffer(buffer.data(), *got), kAwait);
    if (error) break;
  }
  // Closing both ends also fails what the other copy loop is waiting for; serveTcp() waits for
  // both loops.
  app.close();
  boost::system::error_code ignored;
  far.close(ignored);
}

asio::awaitable<void> farToApp(tcp::socket& far, TcpSocket& app) {
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    auto [error, got] = co_await far.async_read_some(asio::buffer(buffer), kAwait);
    if (error == asio::error::eof) {
      (void)co_await app.shutdown();
      co_return;
    }
    if (error) break;
    // The far socket is not read again until this write completes, so a slow application holds
    // back the far server instead of filling memory here.
    if (!co_await app.write(std::span(buffer).first(got))) break;
  }
  app.close();  // the far side's reset reaches the application as one
  boost::system::error_code ignored;
  far.close(ignored);
}

}  // namespace

asio::awaitable<void> SocketHandler::serveTcp(TcpRequest request) {
  ++active;
  const FlowAddress address = request.address();
  tcp::socket far(co_await asio::this_coro::executor);
  // The far connection comes first, while the application's SYN is still unanswered, so a failure
  // can be passed on as a refusal. After accept() the application would already see an open
  // connection.
  auto [error] = co_await far.async_connect({toAsio(address.destination), address.destinationPort}, kAwait);
  if (error) {
    request.refuse();
    --active;
    co_return;
  }
  auto app = co_await request.accept();
  // Continues only when both directions have ended, so a half-closed connection lives on until its
  // other side is done.
  if (app) co_await (appToFar(*app, far) && farToApp(far, *app));
  --active;
}

asio::awaitable<void> SocketHandler::serveUdp(UdpFlow flow) {
  ++active;
  const FlowAddress address = flow.address();
  udp::socket far(co_await asio::this_coro::executor);
  boost::system::error_code error;
  // Connecting a UDP socket sends nothing; it fixes the peer, so async_send() needs no address and
  // datagrams from other senders are not delivered.
  far.connect({toAsio(address.destination), address.destinationPort}, error);
  auto up = [&]() -> asio::awaitable<void> {
    while (auto datagram = co_await flow.receive()) {
      (void)co_await far.async_send(asio::buffer(*datagram), kAwait);
    }
    // The end of the flow closes the far socket, which fails the receive in down; down in turn
    // closes the flow for up. The && below needs both to finish.
    far.close(error);
  };
  auto down = [&]() -> asio::awaitable<void> {
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      auto [failed, got] = co_await far.async_receive(asio::buffer(buffer), kAwait);
      if (failed) break;
      (void)flow.send(std::span(buffer).first(got));
    }
    flow.close();
  };
  if (!error) co_await (up() && down());
  --active;
}

// --- the servers --------------------------------------------------------------------------------------

namespace {

using Session = std::function<asio::awaitable<void>(tcp::socket)>;

// The acceptor and the session are taken by value, so they live in this coroutine's frame after
// the caller has returned. Connections run detached, and an exception in one does not stop the
// accept loop.
asio::awaitable<void> serve(tcp::acceptor acceptor, Session session) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kAwait);
    if (error) co_return;
    asio::co_spawn(acceptor.get_executor(), session(std::move(socket)), [](std::exception_ptr) {});
  }
}

asio::awaitable<void> sourceSession(tcp::socket socket) {
  std::array<uint8_t, 16> request{};  // size, seed
  auto [error, got] = co_await asio::async_read(socket, asio::buffer(request), kAwait);
  if (error) co_return;
  uint64_t size = 0, seed = 0;
  std::memcpy(&size, request.data(), 8);
  std::memcpy(&seed, request.data() + 8, 8);
  Pattern pattern(seed);
  std::vector<uint8_t> chunk(65536);
  while (size > 0) {
    const size_t n = std::min<uint64_t>(size, chunk.size());
    pattern.fill(std::span(chunk).first(n));
    auto [failed, written] = co_await asio::async_write(socket, asio::buffer(chunk.data(), n), kAwait);
    if (failed) co_return;
    size -= n;
  }
  socket.shutdown(tcp::socket::shutdown_send, error);
  // Wait for the client's end, so the FIN is not followed by a reset for unread bytes.
  (void)co_await socket.async_read_some(asio::buffer(chunk), kAwait);
}

asio::awaitable<void> sinkSession(tcp::socket socket, bool slow) {
  std::vector<uint8_t> chunk(slow ? 4096 : 65536);
  Fnv fnv;
  uint64_t count = 0;
  asio::steady_timer pause(socket.get_executor());
  for (;;) {
    auto [error, got] = co_await socket.async_read_some(asio::buffer(chunk), kAwait);
    if (error) break;
    fnv.add(std::span(chunk).first(got));
    count += got;
    if (slow) {
      pause.expires_after(1ms);
      (void)co_await pause.async_wait(kAwait);
    }
  }
  std::array<uint8_t, 16> answer{};
  std::memcpy(answer.data(), &count, 8);
  std::memcpy(answer.data() + 8, &fnv.hash, 8);
  (void)co_await asio::async_write(socket, asio::buffer(answer), kAwait);
}

asio::awaitable<void> echoSession(tcp::socket socket) {
  std::vector<uint8_t> chunk(65536);
  for (;;) {
    auto [error, got] = co_await socket.async_read_some(asio::buffer(chunk), kAwait);
    if (error) break;
    auto [failed, written] = co_await asio::async_write(socket, asio::buffer(chunk.data(), got), kAwait);
    if (failed) break;
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> resetSession(tcp::socket socket) {
  std::vector<uint8_t> bytes(1000, 0x42);
  (void)co_await asio::async_write(socket, asio::buffer(bytes), kAwait);
  asio::steady_timer pause(socket.get_executor());
  // Gives the 1000 bytes time to reach the application, as a reset can discard data still on its
  // way.
  pause.expires_after(100ms);
  (void)co_await pause.async_wait(kAwait);
  // Lingering with a zero time-out makes close() send a reset instead of a FIN.
  socket.set_option(asio::socket_base::linger(true, 0));
  socket.close();
}

// Answers every A question with 10.1.2.3 and every other with an empty answer.
asio::awaitable<void> dnsServer(udp::socket socket) {
  std::array<uint8_t, 1500> query{};
  for (;;) {
    udp::endpoint from;
    auto [error, got] = co_await socket.async_receive_from(asio::buffer(query), from, kAwait);
    if (error) co_return;
    if (got < 12) continue;
    // The name follows the 12-byte header as labels, each led by its length, up to a zero byte.
    // For example.test the steps are 8 and 5, so at stops at 25; the zero, type and class take
    // five bytes, and the question ends at 30.
    size_t at = 12;
    while (at < got && query[at] != 0) at += query[at] + 1;
    if (at + 5 > got) continue;
    const bool typeA = query[at + 1] == 0 && query[at + 2] == 1;
    // Keeps the header, and with it the query's id, plus the question. Records after the question
    // are cut off, so their counts are cleared below.
    std::vector<uint8_t> answer(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(at + 5));
    answer[2] = 0x81, answer[3] = 0x80;  // a response, recursion available, no error
    answer[6] = 0, answer[7] = typeA ? 1 : 0;
    answer[8] = answer[9] = answer[10] = answer[11] = 0;
    if (typeA) {
      const uint8_t record[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 1, 2, 3};
      answer.insert(answer.end(), std::begin(record), std::end(record));
    }
    (void)co_await socket.async_send_to(asio::buffer(answer), from, kAwait);
  }
}

}  // namespace

// --- the world ----------------------------------------------------------------------------------------

void KernelWorld::SetUp() {
  NetnsTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  _far = &addNamespace();
  ASSERT_TRUE(_far->ok());

  // The device is created in the namespace this runs in. A failed ASSERT leaves only the lambda,
  // so _tun is checked again after it.
  app().run([&] {
    auto opened = tun::openTun(_stackIo, {.name = "vns0", .alias = {}, .mtu = 1500, .offloads = true});
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    _tun = std::move(*opened);
  });
  ASSERT_TRUE(_tun);
  checkedIp(app(), "addr add 10.99.0.1/24 dev vns0");
  // nodad skips duplicate address detection, which would otherwise keep the address unusable for a
  // moment.
  checkedIp(app(), "addr add fd99::1/64 dev vns0 nodad");
  checkedIp(app(), "route add default dev vns0");
  checkedIp(app(), "-6 route add default dev vns0");
  checkedIp(far(), "addr add 10.99.1.2/32 dev lo");
  checkedIp(far(), "addr add fd99:1::2/128 dev lo nodad");
  checkedIp(far(), "link set lo up");

  // The servers, in the far namespace.
  std::promise<void> listening;
  _serverWork.emplace(_serverIo.get_executor());
  // A socket belongs to the namespace of the thread that creates it, so the acceptors are made in
  // here. The promise is set after the last of them listens, so no test connects too early.
  _serverThread = far().start([this, &listening] {
    for (const char* host : {"10.99.1.2", "fd99:1::2"}) {
      const auto address = asio::ip::make_address(host);
      auto listen = [&](uint16_t port, Session session) {
        tcp::acceptor acceptor(_serverIo, {address, port});
        asio::co_spawn(_serverIo, serve(std::move(acceptor), std::move(session)), [](std::exception_ptr) {});
      };
      listen(kSourcePort, sourceSession);
      listen(kSinkPort, [](tcp::socket s) { return sinkSession(std::move(s), false); });
      listen(kEchoPort, echoSession);
      listen(kResetPort, resetSession);
      listen(kSlowSinkPort, [](tcp::socket s) { return sinkSession(std::move(s), true); });
      asio::co_spawn(_serverIo, dnsServer(udp::socket(_serverIo, {address, 53})), [](std::exception_ptr) {});
    }
    listening.set_value();
    _serverIo.run();
  });
  listening.get_future().wait();

  _webRoot = "/tmp/velmo-netstack-web-" + std::to_string(::getpid());
  std::filesystem::create_directories(_webRoot);
  (void)test_support::runShell("ip netns exec " + far().name() +
                               " python3 -m http.server 8080 --bind :: --directory " + _webRoot +
                               " >/dev/null 2>&1 &")
      .output;
  const test_support::CommandResult serving = test_support::runShell(
      "ip netns exec " + far().name() +
      " bash -c 'for i in $(seq 100); do (echo > /dev/tcp/10.99.1.2/8080) 2>/dev/null && "
      "exit 0; sleep 0.05; done; exit 1'");
  ASSERT_EQ(serving.status, 0) << "the web server did not start";

  // The stack, its handler's sockets in the far namespace.
  _stack = std::make_unique<Stack>(_stackIo.get_executor(), *_tun, _handler, _options);
  _stackWork.emplace(_stackIo.get_executor());
  _sampler = std::make_unique<asio::steady_timer>(_stackIo);
  std::promise<void> started;
  // The handler's sockets are created on this thread and so belong to the far namespace, while the
  // TUN device stays in the application's.
  _stackThread = far().start([this, &started] {
    asio::post(_stackIo, [this] { _stack->start(); });
    // Samples every 5 ms on the stack's own thread; a shorter peak can be missed. It re-arms
    // through a reference to this local, which lives until run() below returns.
    std::function<void()> sample = [this, &sample] {
      const size_t now = _stack->counters().bufferedBytes;
      size_t peak = _peakBuffered.load();
      // A failed exchange reloads peak, so the loop ends once now is stored or a value at least as
      // large is there. peakBuffered() may set it to zero from the test's thread meanwhile.
      while (now > peak && !_peakBuffered.compare_exchange_weak(peak, now)) {
      }
      _sampler->expires_after(5ms);
      _sampler->async_wait([&sample](boost::system::error_code error) {
        if (!error) sample();
      });
    };
    asio::post(_stackIo, sample);
    started.set_value();
    _stackIo.run();
  });
  started.get_future().wait();
}

void KernelWorld::TearDown() {
  // Null if SetUp() stopped early; then no thread runs _stackIo, and waiting for the posted work
  // would hang.
  if (_stack) {
    std::promise<void> closed;
    asio::post(_stackIo, [&] {
      _sampler->cancel();
      _stack->close();
      _tun->close();
      closed.set_value();
    });
    closed.get_future().wait();
  }
  _stackWork.reset();
  _serverWork.reset();
  // Dropping the work guard is not enough, since the acceptors and DNS sockets keep waits
  // outstanding; stop() makes run() return so the thread can be joined.
  _serverIo.stop();
  if (_serverThread.joinable()) _serverThread.join();
  _stackIo.stop();
  if (_stackThread.joinable()) _stackThread.join();
  // Freed only after the join, when no handler can still be using it.
  _stack.reset();
  if (!_webRoot.empty()) std::filesystem::remove_all(_webRoot);
  NetnsTest::TearDown();
}

// The body gets an io_context of its own inside the application namespace, so its sockets are made
// there. run_for() returns when the work is done or the limit has passed, and finished tells the
// two apart, so a stuck transfer fails the test instead of hanging it.
void KernelWorld::inApp(std::function<asio::awaitable<void>()> body, std::chrono::seconds limit) {
  app().run([&] {
    asio::io_context io;
    bool finished = false;
    asio::co_spawn(io, body(), [&](std::exception_ptr thrown) {
      finished = true;
      if (thrown) ADD_FAILURE() << "the application's coroutine threw";
    });
    io.run_for(limit);
    EXPECT_TRUE(finished) << "the application did not finish within " << limit.count() << " s";
  });
}

StackCounters KernelWorld::counters() {
  std::promise<StackCounters> read;
  // Reads the counters on the stack's thread and blocks for the result. Called from a handler on
  // _stackIo it would wait for itself, and after TearDown() nothing would answer.
  asio::post(_stackIo, [&] { read.set_value(_stack->counters()); });
  return read.get_future().get();
}

// Returns the highest sample since the last call and starts again from zero, so a test calls it
// once before its transfer to discard earlier traffic.
size_t KernelWorld::peakBuffered() { return _peakBuffered.exchange(0); }

}  // namespace velmo::netstack::testing
