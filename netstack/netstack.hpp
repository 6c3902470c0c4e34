#pragma once
// A userspace TCP/IP endpoint on a TUN device: every TCP connection and UDP flow that arrives, IPv4 or
// IPv6, to any address and port, ends here and is handed to a Handler, which carries it on (the proxy
// core: through its outbound). ICMP is not carried; it, IP fragments and malformed packets are dropped
// and counted.
//
// TCP: the SYN is answered only once the handler has opened its way to the destination (accept()), so a
// refused or unreachable destination reaches the application as a reset. Window scaling, retransmission
// with an RTO (no SACK), FIN and RST both ways, half-close; both directions have bounded buffers, so a
// slow reader on either side closes the window instead of growing memory.
//
// Everything (the stack, its sockets and flows) runs on the stack's executor, which must be one thread's
// loop or a strand: the TUN device's reads may complete on any thread of their loop and are carried over
// to it. A handler that works on other executors comes back to this one before it uses a socket or flow.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "common/asio/spawn_logged.hpp"
#include "common/result.hpp"
#include "netstack/packet.hpp"
#include "tun/tun_device.hpp"

namespace velmo::netstack {

class TcpConnection;
class UdpFlowState;
class Stack;

// A TCP connection once its handshake is complete. Owned by the handler; destroying it before both
// directions have ended resets the connection.
class TcpSocket {
 public:
  explicit TcpSocket(std::shared_ptr<TcpConnection> connection);
  TcpSocket(TcpSocket&&) noexcept;
  TcpSocket& operator=(TcpSocket&&) noexcept;
  ~TcpSocket();

  [[nodiscard]] const FlowAddress& address() const;
  // Waits for bytes from the application; 0 once it has sent FIN and everything before was read.
  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out);
  // Waits until readSome() would not wait (bytes, the end, or a failure), so a relay needs no buffer
  // while the connection is idle; returns the bytes ready now.
  [[nodiscard]] boost::asio::awaitable<Result<size_t>> waitReadable();
  // Bytes from the application that readSome() would return now.
  [[nodiscard]] size_t available() const;
  // Queues all of `data` for the application, waiting while the send buffer is full.
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data);
  // Sends FIN after what was written; reading goes on.
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown();
  // Resets the connection (RST to the application); pending operations fail.
  void close();

 private:
  std::shared_ptr<TcpConnection> _connection;
};

// A SYN that waits for the handler's answer.
class TcpRequest {
 public:
  explicit TcpRequest(std::shared_ptr<TcpConnection> connection);
  TcpRequest(TcpRequest&&) noexcept;
  TcpRequest& operator=(TcpRequest&&) noexcept;
  ~TcpRequest();  // refuses, unless accepted

  [[nodiscard]] const FlowAddress& address() const;
  // Answers the SYN and waits for the handshake to complete.
  [[nodiscard]] boost::asio::awaitable<Result<TcpSocket>> accept();
  // Answers the SYN with a reset, as a closed port would.
  void refuse();

 private:
  std::shared_ptr<TcpConnection> _connection;
};

// The datagrams of one UDP 5-tuple. It ends after a time without traffic either way.
class UdpFlow {
 public:
  explicit UdpFlow(std::shared_ptr<UdpFlowState> state);
  UdpFlow(UdpFlow&&) noexcept;
  UdpFlow& operator=(UdpFlow&&) noexcept;
  ~UdpFlow();  // closes

  [[nodiscard]] const FlowAddress& address() const;
  // The next datagram from the application; nullopt once the flow has ended.
  [[nodiscard]] boost::asio::awaitable<std::optional<std::vector<uint8_t>>> receive();
  // A datagram to the application, from the flow's destination. Fails once the flow has ended or when
  // the datagram does not fit the MTU.
  [[nodiscard]] Result<> send(std::span<const uint8_t> payload);
  void close();

 private:
  std::shared_ptr<UdpFlowState> _state;
};

class Handler {
 public:
  virtual ~Handler() = default;
  // One per new TCP connection: open the way to request.address().destination, then accept() or
  // refuse(). Returning without accepting refuses.
  [[nodiscard]] virtual boost::asio::awaitable<void> serveTcp(TcpRequest request) = 0;
  // One per new UDP 5-tuple, called with its first datagram already waiting in receive().
  [[nodiscard]] virtual boost::asio::awaitable<void> serveUdp(UdpFlow flow) = 0;
};

struct StackOptions {
  size_t receiveBuffer = 256 * 1024;  // per connection: bytes from the application not yet read
  size_t sendBuffer = 256 * 1024;     // per connection: bytes to the application not yet acknowledged
  size_t maxTcpConnections = 16384;
  size_t maxUdpFlows = 4096;
  size_t udpQueueDatagrams = 128;  // per flow, from the application; later ones are dropped
  std::chrono::milliseconds udpIdleTimeout{60'000};
  std::chrono::milliseconds initialRto{1'000};
  std::chrono::milliseconds minRto{200};
  int maxRetransmissions = 8;  // then the connection is reset
  // Seeds the initial sequence numbers, so tests and the fuzzer can answer a SYN-ACK; random otherwise.
  std::optional<uint32_t> sequenceSeed;
  // Where a handler that ends by an exception is reported (its flow is reset).
  FailureLog failureLog = logToStandardError;
};

struct StackCounters {
  uint64_t packetsIn = 0;
  uint64_t malformed = 0;       // bad lengths, versions, checksums or headers
  uint64_t fragments = 0;       // not reassembled
  uint64_t icmp = 0;            // not carried
  uint64_t unsupported = 0;     // other transport protocols
  uint64_t refusedTcp = 0;      // SYNs the handler refused, or beyond the connection limit
  uint64_t droppedUdp = 0;      // datagrams over a flow's queue or the flow limit, or too big to send
  uint64_t tcpConnections = 0;  // open now
  uint64_t udpFlows = 0;        // open now
  uint64_t bufferedBytes = 0;   // in the open connections' receive and send buffers now
};

class Stack {
 public:
  // `device` and `handler` must outlive the stack.
  Stack(boost::asio::any_io_executor executor, tun::TunDevice& device, Handler& handler,
        StackOptions options = {});
  ~Stack();  // closes
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  // Starts reading the device.
  void start();
  // Takes one packet as read from the device (the read loop, tests and the fuzzer use it); the answers
  // go out at the end of the executor's current turn.
  void input(std::span<const uint8_t> packet);
  // Ends every connection and flow (their operations fail, handlers see the end) and stops reading.
  // Each TCP connection is reset, so the application learns at once; nothing is sent afterwards.
  void close();

  [[nodiscard]] StackCounters counters() const;
  [[nodiscard]] const boost::asio::any_io_executor& executor() const { return _executor; }

 private:
  friend class TcpConnection;
  friend class UdpFlowState;
  struct ReadState;

  static void readNext(const std::shared_ptr<ReadState>& state);
  void inputTcp(const ParsedPacket& packet);
  void inputUdp(const ParsedPacket& packet);
  void answerUnknown(const ParsedPacket& packet);
  // Queues a packet for the device; flushed at the end of the turn.
  std::vector<uint8_t>& nextPacket();
  void scheduleFlush();
  void flush();
  void forgetTcp(const FlowAddress& address);
  void forgetUdp(const FlowAddress& address);
  [[nodiscard]] uint32_t randomSequence() { return static_cast<uint32_t>(_random()); }
  void spawnTcp(std::shared_ptr<TcpConnection> connection);
  void spawnUdp(std::shared_ptr<UdpFlowState> flow);

  boost::asio::any_io_executor _executor;
  tun::TunDevice& _device;
  Handler& _handler;
  const StackOptions _options;
  std::shared_ptr<ReadState> _read;
  std::map<FlowAddress, std::shared_ptr<TcpConnection>> _tcp;
  std::map<FlowAddress, std::shared_ptr<UdpFlowState>> _udp;
  std::vector<std::vector<uint8_t>> _outbox;
  size_t _outboxUsed = 0;
  bool _flushScheduled = false;
  bool _closed = false;
  std::vector<std::shared_ptr<TcpConnection>> _needsAck;
  StackCounters _counters;
  std::mt19937 _random;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace velmo::netstack
