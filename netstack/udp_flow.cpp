/*
 * Carries the datagrams of one UDP flow between the stack and its handler. Arrivals wait in a
 * bounded queue until receive() takes them, and send() builds packets with the address reversed.
 * Both directions refresh the activity time that the idle timer checks before it closes the flow.
 * Closing happens once and drops the stack pointer, after which sends fail and arrivals are
 * ignored.
 */
#include "netstack/udp_flow.hpp"

namespace velmo::netstack {

namespace asio = boost::asio;

UdpFlowState::UdpFlowState(Stack& stack, const FlowAddress& address)
    : _stack(&stack), _address(address), _idle(stack.executor()), _arrived(stack.executor()) {
  touch();
}

void UdpFlowState::startIdleTimer() {
  if (!_stack) return;
  _idle.expires_at(_lastActivity + _stack->_options.udpIdleTimeout);
  // The captured pointer keeps the flow alive while the timer waits, so a shared_ptr must already
  // own it; the constructor cannot start the timer.
  _idle.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
    if (!error) self->onIdleTimer();
  });
}

void UdpFlowState::onIdleTimer() {
  if (_closed || !_stack) return;
  if (std::chrono::steady_clock::now() < _lastActivity + _stack->_options.udpIdleTimeout) {
    return startIdleTimer();  // traffic since: wait for the rest of the time-out
  }
  close();
}

void UdpFlowState::datagramArrived(std::span<const uint8_t> payload) {
  if (_closed || !_stack) return;
  touch();
  if (_queue.size() >= _stack->_options.udpQueueDatagrams) {
    ++_stack->_counters.droppedUdp;
    discarded(payload.size());
    return;
  }
  _queue.emplace_back(payload.begin(), payload.end());
  _arrived.notify();
}

asio::awaitable<std::optional<std::vector<uint8_t>>> UdpFlowState::receive() {
  for (;;) {
    if (!_queue.empty()) {
      std::vector<uint8_t> datagram = std::move(_queue.front());
      _queue.pop_front();
      _read = true;
      co_return datagram;
    }
    if (_closed) co_return std::nullopt;
    // close() notifies too, so the queue and the closed flag are checked again after waking.
    co_await _arrived.wait();
  }
}

Result<> UdpFlowState::send(std::span<const uint8_t> payload) {
  if (_closed || !_stack) return fail("netstack: UDP flow " + _address.destination.toString() + " ended");
  if (payload.size() + udpHeaderBytes(_address.source.family()) > _stack->_device.mtu()) {
    ++_stack->_counters.droppedUdp;
    return fail("netstack: UDP datagram of " + std::to_string(payload.size()) + " bytes exceeds the MTU");
  }
  touch();
  buildUdpPacket(_stack->nextPacket(), _address.reversed(), payload);
  _stack->scheduleFlush();
  return {};
}

void UdpFlowState::close() {
  if (_closed) return;
  _closed = true;
  // Counting needs the stack pointer, so it comes before that is cleared.
  for (const std::vector<uint8_t>& datagram : _queue) discarded(datagram.size());
  _queue.clear();
  _idle.cancel();
  _arrived.notify();
  if (_stack) _stack->forgetUdp(_address);
  _stack = nullptr;
}

void UdpFlowState::discarded(size_t payloadBytes) {
  if (_read || !_stack) return;
  _stack->countUncarried(payloadBytes + udpHeaderBytes(_address.source.family()));
}

void UdpFlowState::detach() {
  // With the pointer cleared first, close() neither counts the queued datagrams nor calls back
  // into the stack.
  _stack = nullptr;
  close();
}

}  // namespace velmo::netstack
