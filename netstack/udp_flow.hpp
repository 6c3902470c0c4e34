#pragma once
// One UDP 5-tuple of the stack: the datagrams from the application waiting for the handler (a bounded
// queue), the idle time-out, and the way back. Internal to the netstack; the handler sees UdpFlow.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <deque>

#include "common/asio/signal.hpp"
#include "netstack/netstack.hpp"

namespace velmo::netstack {

class UdpFlowState : public std::enable_shared_from_this<UdpFlowState> {
 public:
  UdpFlowState(Stack& stack, const FlowAddress& address);

  [[nodiscard]] const FlowAddress& address() const { return _address; }

  void datagramArrived(std::span<const uint8_t> payload);
  [[nodiscard]] boost::asio::awaitable<std::optional<std::vector<uint8_t>>> receive();
  [[nodiscard]] Result<> send(std::span<const uint8_t> payload);
  void close();
  // The stack closes: nothing more is sent.
  void detach();
  void startIdleTimer();

 private:
  void touch() { _lastActivity = std::chrono::steady_clock::now(); }
  // Datagrams of a flow the handler never read from are counted as the stack's uncarried input.
  void discarded(size_t payloadBytes);
  void onIdleTimer();

  Stack* _stack;
  const FlowAddress _address;
  std::deque<std::vector<uint8_t>> _queue;
  bool _closed = false;
  bool _read = false;  // the handler took a datagram
  std::chrono::steady_clock::time_point _lastActivity;
  boost::asio::steady_timer _idle;
  Signal _arrived;
};

}  // namespace velmo::netstack
