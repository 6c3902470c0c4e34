#pragma once
// One TCP connection of the stack, from the SYN to the end: the handshake once the handler accepts,
// the receive buffer behind the advertised window, the send buffer with retransmission, and the close.
// Internal to the netstack; the handler sees it through TcpRequest and TcpSocket.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <optional>

#include "common/asio/signal.hpp"
#include "netstack/byte_queue.hpp"
#include "netstack/netstack.hpp"

namespace velmo::netstack {

class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
 public:
  TcpConnection(Stack& stack, const FlowAddress& address, const TcpSegment& syn);

  [[nodiscard]] const FlowAddress& address() const { return _address; }
  [[nodiscard]] size_t bufferedBytes() const { return _received.size() + _unacked.size(); }
  [[nodiscard]] size_t available() const { return _received.size(); }
  // The SYN waits for the handler's answer.
  [[nodiscard]] bool unanswered() const { return _state == State::synPending; }

  // The stack's side.
  void segmentArrived(const TcpSegment& segment);
  // Sends the pure ACK (or window update) that the segments of this turn asked for, if no data did.
  void sendPendingAck();
  // The stack closes: the application gets a reset, every operation fails, nothing more is sent.
  void detach(const Error& why);

  // The handler's side.
  [[nodiscard]] boost::asio::awaitable<Result<>> accept();
  void refuse();
  [[nodiscard]] boost::asio::awaitable<Result<size_t>> readSome(std::span<uint8_t> out);
  [[nodiscard]] boost::asio::awaitable<Result<size_t>> waitReadable();
  [[nodiscard]] boost::asio::awaitable<Result<>> write(std::span<const uint8_t> data);
  [[nodiscard]] boost::asio::awaitable<Result<>> shutdown();
  void reset();
  // The handler let go: a connection still open is reset.
  void released();

 private:
  enum class State { synPending, synReceived, established, closed };
  using Clock = std::chrono::steady_clock;

  void onAcknowledgement(const TcpSegment& segment);
  void onPayload(const TcpSegment& segment);
  void transmit();
  void sendSegment(uint32_t sequence, uint8_t flags, std::span<const uint8_t> payload);
  void sendSynAck();
  void sendReset();
  void armTimer();
  void waitForDeadline();
  void onTimer();
  void retransmit();
  void requestAck();
  void finishIfDone();
  // Ends the connection with `why` (operations fail with it), sending RST when `resetPeer`.
  void abort(const Error& why, bool resetPeer);
  [[nodiscard]] uint16_t advertisedWindow();
  [[nodiscard]] size_t receiveSpace() const;
  [[nodiscard]] Result<> failure() const;

  Stack* _stack;  // null once detached
  const FlowAddress _address;
  State _state = State::synPending;
  std::optional<Error> _error;

  // Receiving: what the application sent.
  const uint32_t _irs;
  uint32_t _rcvNxt;
  ByteQueue _received;
  bool _peerFin = false;
  const bool _scaling;  // both sides scale windows (the SYN offered it)
  uint8_t _rcvShift = 0;
  uint8_t _sndShift = 0;
  uint32_t _advertisedRight = 0;  // rcvNxt + window as last advertised
  bool _ackPending = false;

  // Sending: what the handler wrote. _unacked holds the bytes from _sndUna on.
  const uint32_t _iss;
  uint32_t _sndUna;
  uint32_t _sndNxt;
  uint32_t _sndMax;
  uint32_t _sndWnd = 0;
  uint16_t _mss;
  ByteQueue _unacked;
  bool _finQueued = false;
  bool _finSent = false;
  bool _finAcked = false;
  int _duplicateAcks = 0;
  bool _orphan = false;  // shut down and released by the handler

  // Retransmission (RFC 6298, one timed segment at a time, Karn's rule).
  boost::asio::steady_timer _timer;
  boost::asio::steady_timer _linger;  // of an orphan
  bool _rtoRunning = false;           // the retransmission time-out counts down to _rtoDeadline
  bool _timerWaiting = false;         // a wait of _timer is outstanding
  uint64_t _timerGeneration = 0;
  Clock::time_point _rtoDeadline;
  std::chrono::milliseconds _rto;
  std::optional<std::chrono::microseconds> _srtt;
  std::chrono::microseconds _rttvar{0};
  std::optional<std::pair<uint32_t, Clock::time_point>> _rttSample;
  int _retries = 0;

  Signal _established, _readable, _writable;
};

}  // namespace velmo::netstack
