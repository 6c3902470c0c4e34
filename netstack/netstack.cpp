/*
 * Turns packets from a TUN device into handler coroutines and sends the answers back in batches.
 * One device read is outstanding at a time; each packet is parsed, filtered and matched to its
 * flow, or opens a new flow and spawns a handler for it. Replies collect in a shared outbox that
 * is written when a batch ends, when it fills up or from a posted task. The handles given to
 * handlers share ownership of the flow state and give the flow up when destroyed. Closing detaches
 * the flows and invalidates the callbacks still pending.
 */
#include "netstack/netstack.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "netstack/tcp_connection.hpp"
#include "netstack/udp_flow.hpp"

namespace velmo::netstack {

namespace asio = boost::asio;

namespace {

// Packets per device read: with offloads one read from the kernel is up to 64 KiB of segments.
constexpr size_t kReadBatch = 128;
// Queued answers are written once this many have piled up, even before the turn ends.
constexpr size_t kFlushThreshold = 128;

}  // namespace

// --- handles ------------------------------------------------------------------------------------------

TcpSocket::TcpSocket(std::shared_ptr<TcpConnection> connection) : _connection(std::move(connection)) {}
// The source is left with a null pointer, which is why the destructor and the assignment test for
// it. The other methods do not, so a moved-from handle may only be destroyed or assigned to.
TcpSocket::TcpSocket(TcpSocket&&) noexcept = default;
// Gives up the connection held so far, just as the destructor would, before taking over the other
// one.
TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    if (_connection) _connection->released();
    _connection = std::move(other._connection);
  }
  return *this;
}
// Dropping the pointer alone would not tell the connection its owner is gone, since the stack's
// table can still hold it.
TcpSocket::~TcpSocket() {
  if (_connection) _connection->released();
}
const FlowAddress& TcpSocket::address() const { return _connection->address(); }
asio::awaitable<Result<size_t>> TcpSocket::readSome(std::span<uint8_t> out) {
  auto connection = _connection;  // the handle may go while this waits
  co_return co_await connection->readSome(out);
}
size_t TcpSocket::available() const { return _connection->available(); }
asio::awaitable<Result<size_t>> TcpSocket::waitReadable() {
  auto connection = _connection;
  co_return co_await connection->waitReadable();
}
asio::awaitable<Result<>> TcpSocket::write(std::span<const uint8_t> data) {
  auto connection = _connection;
  co_return co_await connection->write(data);
}
asio::awaitable<Result<>> TcpSocket::shutdown() {
  auto connection = _connection;
  co_return co_await connection->shutdown();
}
void TcpSocket::close() { _connection->reset(); }

TcpRequest::TcpRequest(std::shared_ptr<TcpConnection> connection) : _connection(std::move(connection)) {}
TcpRequest::TcpRequest(TcpRequest&&) noexcept = default;
TcpRequest& TcpRequest::operator=(TcpRequest&& other) noexcept {
  if (this != &other) {
    if (_connection) _connection->refuse();
    _connection = std::move(other._connection);
  }
  return *this;
}
TcpRequest::~TcpRequest() {
  if (_connection) _connection->refuse();  // does nothing once answered
}
const FlowAddress& TcpRequest::address() const { return _connection->address(); }
// On success the local reference moves into the socket. The request keeps its own, so its
// destructor still calls refuse(), by then without effect.
asio::awaitable<Result<TcpSocket>> TcpRequest::accept() {
  auto connection = _connection;
  if (auto accepted = co_await connection->accept(); !accepted) co_return std::unexpected(accepted.error());
  co_return TcpSocket(std::move(connection));
}
void TcpRequest::refuse() { _connection->refuse(); }

UdpFlow::UdpFlow(std::shared_ptr<UdpFlowState> state) : _state(std::move(state)) {}
UdpFlow::UdpFlow(UdpFlow&&) noexcept = default;
UdpFlow& UdpFlow::operator=(UdpFlow&& other) noexcept {
  if (this != &other) {
    if (_state) _state->close();
    _state = std::move(other._state);
  }
  return *this;
}
UdpFlow::~UdpFlow() {
  if (_state) _state->close();
}
const FlowAddress& UdpFlow::address() const { return _state->address(); }
asio::awaitable<std::optional<std::vector<uint8_t>>> UdpFlow::receive() {
  auto state = _state;
  co_return co_await state->receive();
}
Result<> UdpFlow::send(std::span<const uint8_t> payload) { return _state->send(payload); }
void UdpFlow::close() { _state->close(); }

// --- the stack ------------------------------------------------------------------------------------------

// What an outstanding device read writes into: it outlives the stack when the stack goes first.
struct Stack::ReadState {
  // Set to null by close(); callbacks test it before they touch the stack.
  Stack* stack = nullptr;
  std::vector<std::vector<uint8_t>> buffers;
  // Each view points into the buffer of the same index, so the buffers must not be resized while a
  // read is outstanding.
  std::vector<std::span<uint8_t>> views;
  std::vector<size_t> sizes;
};

// A given seed makes the stack's random numbers repeatable; without one, the seed comes from
// std::random_device.
Stack::Stack(asio::any_io_executor executor, tun::TunDevice& device, Handler& handler, StackOptions options)
    : _executor(std::move(executor)),
      _device(device),
      _handler(handler),
      _options(options),
      _random(options.sequenceSeed ? *options.sequenceSeed : std::random_device{}()) {}

Stack::~Stack() { close(); }

// Does nothing when reading has already begun or the stack is closed, and close() is final.
void Stack::start() {
  if (_read || _closed) return;
  _read = std::make_shared<ReadState>();
  _read->stack = this;
  // One packet per buffer, with at least 1280 bytes, the smallest MTU IPv6 allows: an MTU of 1500
  // gives 1500-byte buffers, one of 576 still gives 1280.
  _read->buffers.assign(kReadBatch, std::vector<uint8_t>(std::max<size_t>(_device.mtu(), 1280)));
  _read->views.assign(_read->buffers.begin(), _read->buffers.end());
  _read->sizes.assign(kReadBatch, 0);
  readNext(_read);
}

// The next read is issued only after the whole batch has been handled, so the buffers are free to
// be overwritten. The callbacks own the read state and a copy of the executor, never the stack,
// which may be gone when they run.
void Stack::readNext(const std::shared_ptr<ReadState>& state) {
  if (!state->stack) return;
  // The device answers on whichever thread runs its loop; the stack is touched only on its executor.
  state->stack->_device.asyncReadBatch(
      state->views, state->sizes,
      [state, executor = state->stack->_executor](std::error_code error, size_t count) {
        asio::dispatch(executor, [state, error, count] {
          if (!state->stack || error) return;  // closed; any other failure ends the input as well
          Stack& stack = *state->stack;
          for (size_t i = 0; i < count; ++i) stack.input(std::span(state->buffers[i]).first(state->sizes[i]));
          stack.flush();
          readNext(state);
        });
      });
}

void Stack::input(std::span<const uint8_t> bytes) {
  if (_closed) return;
  ++_counters.packetsIn;
  const ParsedPacket packet = parsePacket(bytes);
  switch (packet.rejection) {
    case Rejection::none:
      break;
    case Rejection::malformed:
      ++_counters.malformed;
      return;
    case Rejection::fragment:
      ++_counters.fragments;
      return;
    case Rejection::icmp:
      ++_counters.icmp;
      return;
    case Rejection::unsupported:
      ++_counters.unsupported;
      return;
  }
  // A packet from an address no application may have (multicast, the unspecified address) is
  // malformed here: answers to it could not be delivered.
  const auto source = packet.address.source.bytes();
  // In IPv4 a first byte of 224 or more covers multicast, the reserved range and broadcast; in
  // IPv6 a first byte of 0xff is multicast.
  const bool badSource = packet.address.source.isUnspecified() ||
                         (packet.address.source.isV4() && (source[0] >= 224)) ||
                         (packet.address.source.isV6() && source[0] == 0xff);
  if (badSource) {
    ++_counters.malformed;
    return;
  }
  // Multicast and broadcast have no one destination to carry them to.
  const auto destination = packet.address.destination.bytes();
  if ((packet.address.destination.isV4() && destination[0] >= 224) ||
      (packet.address.destination.isV6() && destination[0] == 0xff)) {
    ++_counters.unsupported;
    return;
  }
  // The else branch relies on the parser having rejected every protocol other than TCP and UDP.
  if (packet.protocol == kProtocolTcp)
    inputTcp(packet);
  else
    inputUdp(packet);
}

void Stack::inputTcp(const ParsedPacket& packet) {
  const TcpSegment& segment = packet.tcp;
  if (auto found = _tcp.find(packet.address); found != _tcp.end()) {
    auto connection = found->second;  // it may leave the table while it handles the segment
    connection->segmentArrived(segment);
    return;
  }
  using namespace tcp_flags;
  // Only a SYN without ACK, RST or FIN opens a connection; flags outside the mask, such as PSH,
  // are ignored.
  if ((segment.flags & (syn | ack | rst | fin)) != syn) return answerUnknown(packet);
  auto connection = std::make_shared<TcpConnection>(*this, packet.address, segment);
  // The connection is built before the limit is checked because refusing needs one to answer from;
  // it never enters the table.
  if (_tcp.size() >= _options.maxTcpConnections) {
    connection->refuse();
    return;
  }
  // Entered before the handler is spawned, so whatever ends the connection finds an entry to
  // remove.
  _tcp.emplace(packet.address, connection);
  spawnTcp(std::move(connection));
}

// Answers a segment that belongs to no connection with a reset the sender will accept. A reset is
// never answered, or two ends could go on resetting each other.
void Stack::answerUnknown(const ParsedPacket& packet) {
  using namespace tcp_flags;
  const TcpSegment& segment = packet.tcp;
  if (segment.flags & rst) return;
  TcpSegment reset;
  if (segment.flags & ack) {
    reset.sequence = segment.acknowledgement;
    reset.flags = rst;
  } else {
    // Acknowledges all the sequence space the segment used, where SYN and FIN count as one each:
    // sequence 1000 with 20 bytes and a FIN gives 1021. The unsigned sum wraps as TCP sequence
    // numbers do.
    reset.acknowledgement = segment.sequence + static_cast<uint32_t>(segment.payload.size()) +
                            ((segment.flags & syn) ? 1 : 0) + ((segment.flags & fin) ? 1 : 0);
    reset.flags = rst | ack;
  }
  buildTcpPacket(nextPacket(), packet.address.reversed(), reset);
  scheduleFlush();
}

void Stack::inputUdp(const ParsedPacket& packet) {
  if (auto found = _udp.find(packet.address); found != _udp.end()) {
    found->second->datagramArrived(packet.udp);
    return;
  }
  // At the limit only new flows are dropped; datagrams for known flows were handed over above.
  if (_udp.size() >= _options.maxUdpFlows) {
    ++_counters.droppedUdp;
    return;
  }
  auto flow = std::make_shared<UdpFlowState>(*this, packet.address);
  _udp.emplace(packet.address, flow);
  // Delivered before the handler is spawned, so the datagram that opened the flow is not lost.
  flow->datagramArrived(packet.udp);
  flow->startIdleTimer();
  spawnUdp(std::move(flow));
}

void Stack::spawnTcp(std::shared_ptr<TcpConnection> connection) {
  asio::co_spawn(_executor, _handler.serveTcp(TcpRequest(connection)),
                 [connection, log = _options.failureLog](const std::exception_ptr& thrown) {
                   // A handler that throws must not end the process; its connection is reset.
                   if (!thrown) return;
                   // The callback holds its own reference because the handler's handle may already
                   // be destroyed here.
                   connection->reset();
                   LogFailure("netstack TCP handler", log)(thrown);
                 });
}

void Stack::spawnUdp(std::shared_ptr<UdpFlowState> flow) {
  asio::co_spawn(_executor, _handler.serveUdp(UdpFlow(flow)),
                 [flow, log = _options.failureLog](const std::exception_ptr& thrown) {
                   // Runs after a normal return as well as a throw, so a UDP flow never outlives
                   // its handler; a TCP handler that returns normally leaves the ending to its
                   // handle.
                   flow->close();
                   LogFailure("netstack UDP handler", log)(thrown);
                 });
}

// Hands out the next outbox slot. Slots are reused and may hold bytes of an earlier packet, so the
// caller must overwrite the contents and finish before asking for another.
std::vector<uint8_t>& Stack::nextPacket() {
  if (_outboxUsed == kFlushThreshold) flush();
  if (_outboxUsed == _outbox.size()) _outbox.emplace_back();
  return _outbox[_outboxUsed++];
}

// Posted rather than run at once, so packets produced in the same turn leave in one batch; the
// flag keeps a single flush pending.
void Stack::scheduleFlush() {
  if (_flushScheduled) return;
  _flushScheduled = true;
  asio::post(_executor, [this, alive = std::weak_ptr<bool>(_alive)] {
    // Has to come before any use of `this`, which may be destroyed by now.
    if (alive.expired()) return;
    // Cleared first, so packets queued during the flush can schedule another.
    _flushScheduled = false;
    flush();
  });
}

void Stack::flush() {
  // The ACKs this turn asked for go last, so a data segment sent meanwhile carries them instead.
  std::vector<std::shared_ptr<TcpConnection>> acks;
  // Swapped out because an acknowledgement may need a slot while the outbox is full, which calls
  // flush() again; the nested call then finds no pending ACKs, writes the batch and frees the
  // slots.
  acks.swap(_needsAck);
  for (const auto& connection : acks) connection->sendPendingAck();
  if (_outboxUsed == 0) return;
  std::vector<std::span<const uint8_t>> packets;
  packets.reserve(_outboxUsed);
  for (size_t i = 0; i < _outboxUsed; ++i) packets.emplace_back(_outbox[i]);
  // Only the count is reset; the buffers stay in place, so the spans collected above remain valid
  // for the write.
  _outboxUsed = 0;
  // A failed write is a lost packet; TCP repeats it and UDP may lose it anyway.
  (void)_device.writeBatch(packets);
}

// Drops only the table's reference; a caller in the middle of a segment keeps the connection alive
// through its own.
void Stack::forgetTcp(const FlowAddress& address) { _tcp.erase(address); }
void Stack::forgetUdp(const FlowAddress& address) { _udp.erase(address); }

// The closed flag is set first, so packets arriving from here on are ignored. The tables are moved
// to locals before the loops, so a detach that removes its own entry cannot invalidate the
// iteration.
void Stack::close() {
  if (_closed) return;
  _closed = true;
  if (_read) _read->stack = nullptr;
  const Error closed("netstack closed");
  auto tcp = std::move(_tcp);
  auto udp = std::move(_udp);
  for (auto& [address, connection] : tcp) connection->detach(closed);
  for (auto& [address, flow] : udp) flow->detach();
  flush();  // the resets
  _needsAck.clear();
  _outboxUsed = 0;
  _alive = std::make_shared<bool>(false);  // a flush already posted finds its token expired
}

// Connection and flow counts and buffered bytes are worked out at the time of the call, the last
// by visiting every TCP connection; data queued in UDP flows is not included.
StackCounters Stack::counters() const {
  StackCounters counters = _counters;
  counters.tcpConnections = _tcp.size();
  counters.udpFlows = _udp.size();
  for (const auto& [address, connection] : _tcp) counters.bufferedBytes += connection->bufferedBytes();
  return counters;
}

}  // namespace velmo::netstack
