#include "netstack/tcp_connection.hpp"

#include <algorithm>

namespace velmo::netstack {

namespace asio = boost::asio;
using namespace std::chrono;

namespace {

bool before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

constexpr milliseconds kMaxRto{60'000};
constexpr milliseconds kMaxProbeInterval{5'000};
constexpr int kDuplicateAckThreshold = 3;
constexpr seconds kOrphanLinger{60};

uint16_t defaultMss(const IpAddress& address) { return address.isV4() ? 536 : 1220; }

}  // namespace

TcpConnection::TcpConnection(Stack& stack, const FlowAddress& address, const TcpSegment& syn)
    : _stack(&stack),
      _address(address),
      _irs(syn.sequence),
      _rcvNxt(syn.sequence + 1),
      _scaling(syn.options.windowScale.has_value()),
      _iss(stack.randomSequence()),
      _sndUna(_iss),
      _sndNxt(_iss),
      _sndMax(_iss),
      _mss(0),
      _timer(stack.executor()),
      _linger(stack.executor()),
      _rto(stack._options.initialRto),
      _established(stack.executor()),
      _readable(stack.executor()),
      _writable(stack.executor()) {
  const size_t ownMss = stack._device.mtu() - tcpHeaderBytes(address.source.family());
  _mss =
      static_cast<uint16_t>(std::min<size_t>(syn.options.mss.value_or(defaultMss(address.source)), ownMss));
  if (_mss == 0) _mss = 1;
  if (_scaling) {
    _sndShift = std::min<uint8_t>(*syn.options.windowScale, 14);
    while (_rcvShift < 14 && (stack._options.receiveBuffer >> _rcvShift) > 0xffff) ++_rcvShift;
  }
  _sndWnd = static_cast<uint32_t>(syn.window);  // a SYN's window is never scaled
}

Result<> TcpConnection::failure() const {
  if (_error) return std::unexpected(*_error);
  return {};
}

size_t TcpConnection::receiveSpace() const {
  const size_t capacity = _stack ? _stack->_options.receiveBuffer : 0;
  return capacity > _received.size() ? capacity - _received.size() : 0;
}

uint16_t TcpConnection::advertisedWindow() {
  const size_t window = std::min<size_t>(receiveSpace() >> _rcvShift, 0xffff);
  _advertisedRight = _rcvNxt + static_cast<uint32_t>(window << _rcvShift);
  return static_cast<uint16_t>(window);
}

void TcpConnection::sendSegment(uint32_t sequence, uint8_t flags, std::span<const uint8_t> payload) {
  if (!_stack) return;
  TcpSegment segment;
  segment.sequence = sequence;
  segment.acknowledgement = _rcvNxt;
  segment.flags = flags;
  segment.window = advertisedWindow();
  segment.payload = payload;
  if (flags & tcp_flags::syn) {
    segment.options.mss =
        static_cast<uint16_t>(_stack->_device.mtu() - tcpHeaderBytes(_address.source.family()));
    if (_scaling) segment.options.windowScale = _rcvShift;
    segment.window = static_cast<uint16_t>(std::min<size_t>(receiveSpace(), 0xffff));  // never scaled
  }
  buildTcpPacket(_stack->nextPacket(), _address.reversed(), segment);
  if (flags & tcp_flags::ack) _ackPending = false;
  _stack->scheduleFlush();
}

void TcpConnection::sendSynAck() { sendSegment(_iss, tcp_flags::syn | tcp_flags::ack, {}); }

// Linux takes a reset only at exactly the next byte it expects (RFC 5961): that is the highest sequence
// number sent when everything arrived, or the last one acknowledged when what followed was lost or was a
// window probe it did not take. One reset at each; the other only draws a challenge ACK.
void TcpConnection::sendReset() {
  sendSegment(_sndMax, tcp_flags::rst | tcp_flags::ack, {});
  if (_sndUna != _sndMax) sendSegment(_sndUna, tcp_flags::rst | tcp_flags::ack, {});
}

void TcpConnection::requestAck() {
  if (_ackPending || !_stack) return;
  _ackPending = true;
  _stack->_needsAck.push_back(shared_from_this());
  _stack->scheduleFlush();
}

void TcpConnection::sendPendingAck() {
  if (_ackPending && _state != State::closed) sendSegment(_sndNxt, tcp_flags::ack, {});
  _ackPending = false;
}

asio::awaitable<Result<>> TcpConnection::accept() {
  if (_state != State::synPending) co_return velmo::fail("netstack: connection already answered");
  if (auto failed = failure(); !failed) co_return failed;
  _state = State::synReceived;
  _sndNxt = _sndMax = _iss + 1;
  _rttSample.emplace(_iss, Clock::now());
  sendSynAck();
  armTimer();
  while (_state == State::synReceived) co_await _established.wait();
  co_return failure();
}

void TcpConnection::refuse() {
  if (_state != State::synPending) return;
  if (_stack) {
    ++_stack->_counters.refusedTcp;
    // As a closed port answers a SYN.
    sendSegment(0, tcp_flags::rst | tcp_flags::ack, {});
  }
  abort(Error("netstack: connection refused"), false);
}

void TcpConnection::segmentArrived(const TcpSegment& segment) {
  using namespace tcp_flags;
  if (_state == State::closed) return;
  if (segment.flags & rst) {
    // Only a reset inside the window is believed (RFC 5961's blind-reset rule, loosely).
    const bool inWindow = segment.sequence == _rcvNxt ||
                          (before(_rcvNxt, segment.sequence) && before(segment.sequence, _advertisedRight));
    if (inWindow || _state == State::synPending)
      abort(Error("netstack: connection reset by the application"), false);
    return;
  }
  if (segment.flags & syn) {
    // A SYN sent again: the handler has not answered yet, or our SYN-ACK was lost.
    if (segment.sequence == _irs && _state == State::synReceived)
      sendSynAck();
    else if (segment.sequence != _irs)
      requestAck();  // RFC 5961: a challenge ACK
    return;
  }
  if (_state == State::synPending) return;
  if (!(segment.flags & ack)) return;
  if (_state == State::synReceived) {
    if (segment.acknowledgement != _iss + 1) {
      sendSegment(segment.acknowledgement, rst, {});
      return;
    }
    _state = State::established;
    _sndUna = _iss + 1;
    _established.notify();
  }
  onAcknowledgement(segment);
  if (_state == State::closed) return;
  onPayload(segment);
  transmit();
  finishIfDone();
}

void TcpConnection::onAcknowledgement(const TcpSegment& segment) {
  const uint32_t ack = segment.acknowledgement;
  if (before(_sndMax, ack)) {  // acknowledges what was never sent
    requestAck();
    return;
  }
  const uint32_t window = static_cast<uint32_t>(segment.window) << _sndShift;
  if (before(_sndUna, ack)) {
    uint32_t acked = ack - _sndUna;
    // Beyond the data only the FIN can be acknowledged, even once a time-out has taken it back.
    if (_finQueued && acked > _unacked.size()) {
      _finAcked = _finSent = true;
      acked = static_cast<uint32_t>(_unacked.size());
    }
    _unacked.consume(acked);
    _sndUna = ack;
    if (before(_sndNxt, ack)) _sndNxt = ack;
    _duplicateAcks = 0;
    _retries = 0;
    if (_rttSample && before(_rttSample->first, ack)) {
      const auto sample = duration_cast<microseconds>(Clock::now() - _rttSample->second);
      if (!_srtt) {
        _srtt = sample;
        _rttvar = sample / 2;
      } else {
        const auto delta = sample > *_srtt ? sample - *_srtt : *_srtt - sample;
        _rttvar = (3 * _rttvar + delta) / 4;
        _srtt = (7 * *_srtt + sample) / 8;
      }
      _rto = std::clamp(duration_cast<milliseconds>(*_srtt + std::max<microseconds>(4 * _rttvar, 1ms)),
                        _stack->_options.minRto, kMaxRto);
      _rttSample.reset();
    }
    _rtoRunning = false;  // restarted below if data is still in flight
    _writable.notify();
  } else if (ack == _sndUna && segment.payload.empty() && window == _sndWnd && _sndNxt != _sndUna &&
             !(segment.flags & tcp_flags::fin)) {
    if (++_duplicateAcks == kDuplicateAckThreshold) {
      // Fast retransmit of the first segment not acknowledged.
      const size_t length = std::min<size_t>(_mss, _unacked.size());
      if (length > 0) sendSegment(_sndUna, tcp_flags::ack, _unacked.view(0, length));
      _rttSample.reset();
    }
  }
  _sndWnd = window;
}

void TcpConnection::onPayload(const TcpSegment& segment) {
  std::span<const uint8_t> data = segment.payload;
  bool fin = (segment.flags & tcp_flags::fin) != 0;
  if (data.empty() && !fin) return;
  uint32_t sequence = segment.sequence;
  if (before(sequence, _rcvNxt)) {  // partly or wholly a repeat
    const uint32_t repeated = _rcvNxt - sequence;
    if (repeated >= data.size() + (fin ? 1 : 0)) {
      requestAck();
      return;
    }
    data = data.subspan(std::min<size_t>(repeated, data.size()));
    sequence = _rcvNxt;
  }
  if (sequence != _rcvNxt || _peerFin) {  // out of order (not queued: the sender repeats it) or after FIN
    requestAck();
    return;
  }
  const size_t taken = _orphan ? data.size() : std::min(data.size(), receiveSpace());
  if (taken > 0) {
    if (!_orphan) _received.append(data.first(taken));
    _rcvNxt += static_cast<uint32_t>(taken);
    _readable.notify();
  }
  if (fin && taken == data.size()) {
    _peerFin = true;
    _rcvNxt += 1;
    _readable.notify();
  }
  requestAck();
}

void TcpConnection::transmit() {
  if (_state != State::established || !_stack) return;
  size_t offset = _sndNxt - _sndUna;
  if (_finSent && _sndNxt == _sndMax) return;  // FIN sent: nothing follows it
  const size_t window = _sndWnd;
  while (offset < _unacked.size() && offset < window) {
    const size_t length = std::min({static_cast<size_t>(_mss), _unacked.size() - offset, window - offset});
    const bool last = offset + length == _unacked.size();
    const uint32_t sequence = _sndUna + static_cast<uint32_t>(offset);
    sendSegment(sequence, tcp_flags::ack | (last ? tcp_flags::psh : 0), _unacked.view(offset, length));
    if (!_rttSample) _rttSample.emplace(sequence, Clock::now());
    offset += length;
    _sndNxt = _sndUna + static_cast<uint32_t>(offset);
    if (before(_sndMax, _sndNxt)) _sndMax = _sndNxt;
  }
  if (_finQueued && !_finSent && offset == _unacked.size()) {
    sendSegment(_sndNxt, tcp_flags::fin | tcp_flags::ack, {});
    _finSent = true;
    _sndNxt += 1;
    _sndMax = _sndNxt;
  }
  // Data in flight, or data held back by a closed window (the timer then probes it).
  if (_sndNxt != _sndUna || !_unacked.empty()) armTimer();
}

// Restarting the time-out on every acknowledgement only moves a deadline: the timer's wait, once
// started, runs on and waits again for what is left, so a busy connection does not re-arm a timer (and
// reprogram the OS's) per segment.
void TcpConnection::armTimer() {
  if (_rtoRunning || !_stack) return;
  _rtoRunning = true;
  _rtoDeadline = Clock::now() + _rto;
  waitForDeadline();
}

void TcpConnection::waitForDeadline() {
  if (_timerWaiting && _timer.expiry() <= _rtoDeadline) return;  // it ends in time and waits on
  _timerWaiting = true;
  const uint64_t generation = ++_timerGeneration;
  _timer.expires_at(_rtoDeadline);  // also ends a wait that would end too late
  _timer.async_wait([self = shared_from_this(), generation](const boost::system::error_code& error) {
    if (generation != self->_timerGeneration) return;  // a later wait took its place
    self->_timerWaiting = false;
    if (error || !self->_rtoRunning || !self->_stack) return;
    if (Clock::now() < self->_rtoDeadline) return self->waitForDeadline();
    self->onTimer();
  });
}

void TcpConnection::onTimer() {
  _rtoRunning = false;
  if (_state == State::closed || !_stack) return;
  const bool probing = _sndNxt == _sndUna && _sndWnd == 0 && !_unacked.empty();
  // A closed window is the application reading slowly, not a lost connection: probes never give up.
  if (!probing && ++_retries > _stack->_options.maxRetransmissions) {
    abort(Error("netstack: retransmission time-out"), true);
    return;
  }
  _rto = std::min(_rto * 2, probing ? kMaxProbeInterval : kMaxRto);
  _rttSample.reset();  // Karn: no sample from a repeated segment
  retransmit();
  armTimer();
}

void TcpConnection::retransmit() {
  if (_state == State::synReceived) return sendSynAck();
  if (_sndNxt == _sndUna && !_unacked.empty() && _sndWnd == 0) {
    // Window probe: one byte past the closed window, so the answer tells its size again.
    sendSegment(_sndUna, tcp_flags::ack, _unacked.view(0, 1));
    if (before(_sndMax, _sndUna + 1)) _sndMax = _sndUna + 1;
    return;
  }
  // Go back to the first byte not acknowledged.
  _sndNxt = _sndUna;
  if (_finSent && _finAcked == false) _finSent = false;
  const uint32_t window = std::max<uint32_t>(_sndWnd, 1);
  const uint32_t kept = _sndWnd;
  _sndWnd = std::min<uint32_t>(window, _mss);  // one segment: what is lost first is usually all there is
  transmit();
  _sndWnd = kept;
}

asio::awaitable<Result<size_t>> TcpConnection::readSome(std::span<uint8_t> out) {
  for (;;) {
    if (!_received.empty()) {
      const size_t before = receiveSpace();
      const size_t count = _received.take(out);
      // Tell the application the window opened once it is worth a segment, or half the buffer.
      if (_stack && before < std::max<size_t>(_mss, _stack->_options.receiveBuffer / 2) &&
          receiveSpace() >= std::max<size_t>(_mss, _stack->_options.receiveBuffer / 2)) {
        requestAck();
      }
      co_return count;
    }
    if (auto failed = failure(); !failed) co_return std::unexpected(failed.error());
    if (_peerFin) co_return size_t{0};
    co_await _readable.wait();
  }
}

asio::awaitable<Result<size_t>> TcpConnection::waitReadable() {
  for (;;) {
    if (!_received.empty()) co_return _received.size();
    if (auto failed = failure(); !failed) co_return std::unexpected(failed.error());
    if (_peerFin) co_return size_t{0};
    co_await _readable.wait();
  }
}

asio::awaitable<Result<>> TcpConnection::write(std::span<const uint8_t> data) {
  while (!data.empty()) {
    if (auto failed = failure(); !failed) co_return failed;
    if (_finQueued) co_return velmo::fail("netstack: write after shutdown");
    const size_t capacity = _stack->_options.sendBuffer;
    if (_unacked.size() >= capacity) {
      co_await _writable.wait();
      continue;
    }
    const size_t count = std::min(data.size(), capacity - _unacked.size());
    _unacked.append(data.first(count));
    data = data.subspan(count);
    transmit();
  }
  co_return Result<>{};
}

asio::awaitable<Result<>> TcpConnection::shutdown() {
  if (auto failed = failure(); !failed) co_return failed;
  if (!_finQueued) {
    _finQueued = true;
    transmit();
    finishIfDone();
  }
  co_return Result<>{};
}

void TcpConnection::finishIfDone() {
  if (_state == State::established && _peerFin && _finAcked) {
    // Not an error: reads still return what is buffered, then the end of the stream.
    if (_ackPending) sendSegment(_sndNxt, tcp_flags::ack, {});  // of the application's FIN
    _state = State::closed;
    _timer.cancel();
    _linger.cancel();
    if (_stack) _stack->forgetTcp(_address);
    _stack = nullptr;
  }
}

void TcpConnection::reset() {
  if (_state == State::closed) return;
  if (_state == State::synPending) return refuse();
  abort(Error("netstack: connection reset"), true);
}

void TcpConnection::released() {
  if (_state == State::closed) return;
  if (!_finQueued) return reset();
  // Shut down already: what was written still reaches the application, whatever it sends now is
  // discarded, and an application that never closes its side is reset after a while.
  _orphan = true;
  _received.clear();
  _linger.expires_after(kOrphanLinger);
  _linger.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
    if (!error) self->abort(Error("netstack: connection abandoned"), true);
  });
}

void TcpConnection::abort(const Error& why, bool resetPeer) {
  if (_state == State::closed) return;
  if (resetPeer) sendReset();
  _state = State::closed;
  _error = why;
  _timer.cancel();
  _linger.cancel();
  _received.clear();
  _unacked.clear();
  _established.notify();
  _readable.notify();
  _writable.notify();
  if (_stack) _stack->forgetTcp(_address);
  _stack = nullptr;
}

void TcpConnection::detach(const Error& why) {
  // The application learns at once rather than when its own time-outs run out.
  if (_state != State::closed) sendReset();
  _stack = nullptr;
  _linger.cancel();
  if (_state == State::closed) return;
  _state = State::closed;
  _error = why;
  _timer.cancel();
  _linger.cancel();
  _established.notify();
  _readable.notify();
  _writable.notify();
}

}  // namespace velmo::netstack
