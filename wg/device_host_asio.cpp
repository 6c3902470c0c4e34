/*
 * Drives a device from an io_context: TUN batches go into sendPackets and a repeating timer calls
 * processTimers. start() queues the first read and the first tick before any thread runs, and from
 * then on each handler arranges its successor. close() ends these chains and joins the threads
 * before it touches the device or the TUN interface.
 */
#include "wg/device_host_asio.hpp"

#include <boost/asio/post.hpp>

namespace velmo::wg {
namespace {
constexpr auto timerTick = std::chrono::milliseconds(50);
constexpr size_t tunBatch = 128;
constexpr size_t tunBufferSize = 65536;

DeviceOptions withLog(DeviceOptions options, const std::function<void(const std::string&)>& errorLog) {
  if (!options.log) options.log = errorLog;
  return options;
}
}  // namespace

AsioDeviceHost::AsioDeviceHost(std::unique_ptr<boost::asio::io_context> io,
                               std::unique_ptr<tun::TunDevice> tun, std::unique_ptr<UdpTransport> transport,
                               DeviceOptions options, std::function<void(const std::string&)> errorLog)
    : _io(std::move(io)),
      _work(_io->get_executor()),
      _tun(std::move(tun)),
      _sink(*_tun, *this),
      _transport(std::move(transport)),
      _device(*_transport, _sink, systemClock(), withLog(std::move(options), errorLog)),
      _timer(*_io),
      _lanes(tunLanes) {
  // Each view is a fixed 64 KiB slice of its lane's buffer. 128 slices make 8 MiB per lane, or 24
  // MiB of address space for the three lanes.
  for (TunLane& lane : _lanes) {
    // Left uninitialised: a page counts towards resident memory only once a packet lands in it.
    lane.buffers = std::make_unique_for_overwrite<uint8_t[]>(tunBatch * tunBufferSize);
    lane.views.resize(tunBatch);
    lane.sizes.resize(tunBatch);
    lane.packets.resize(tunBatch);
    for (size_t i = 0; i < tunBatch; ++i)
      lane.views[i] = std::span(lane.buffers.get() + i * tunBufferSize, tunBufferSize);
  }
  // Moved only here because the initialiser of _device still reads errorLog through withLog.
  _errorLog = std::move(errorLog);
}

void AsioDeviceHost::logError(std::string_view what, const Error& error) {
  if (!_errorLog) return;
  // Reads and writes fail on different threads, so the lock guards _lastLog. Both share the
  // one-second limit: a write error can suppress a read error that follows it.
  std::lock_guard lock(_logMutex);
  auto now = std::chrono::steady_clock::now();
  if (_lastLog && now - *_lastLog < std::chrono::seconds(1)) return;
  _lastLog = now;
  _errorLog(std::string(what) + " " + _tun->name() + ": " + error.text());
}

AsioDeviceHost::~AsioDeviceHost() { close(); }

void AsioDeviceHost::start() {
  readTun(0);
  tick();
  for (int i = 0; i < ioThreads; ++i) _threads.emplace_back([this] { _io->run(); });
}

Result<> AsioDeviceHost::ipcSet(std::string_view config) {
  int err = _device.uapiSet(config);
  if (err != 0) return fail("UAPI set: errno=" + std::to_string(err));
  return {};
}

void AsioDeviceHost::close() {
  if (_closed) return;
  _closed = true;
  _work.reset();
  // stop() makes run() return without draining queued handlers. Once the threads are joined no
  // handler can use the helpers, the device or the lanes, so they can be torn down in turn.
  _io->stop();
  for (auto& thread : _threads) thread.join();
  _threads.clear();
  _helpers.clear();
  _device.down();
  _tun->close();
}

void AsioDeviceHost::readTun(size_t index) {
  TunLane& lane = _lanes[index];
  _tun->asyncReadBatch(lane.views, lane.sizes, [this, index, &lane](std::error_code error, size_t count) {
    if (error == std::errc::operation_canceled) return;  // closed
    if (error) {
      // The interface is gone or broken; wireguard-go stops reading too.
      logError("read from TUN", Error::system("read", error));
      return;
    }
    for (size_t i = 0; i < count; ++i) lane.packets[i] = ByteView(lane.views[i].data(), lane.sizes[i]);
    size_t next = _tunTurns.next(index);
    // A lane reads again only after two arrivals: the batch before it has been admitted, which
    // keeps the order, and its own last batch has been sent, which frees its buffers. For lane 0,
    // admission calls arrive for the next lane, and the return of sendPackets calls arrive(0).
    _device.sendPackets(std::span(lane.packets.data(), count), [this, next] { arrive(next); });
    arrive(index);
  });
}

void AsioDeviceHost::arrive(size_t index) {
  // Posted rather than called: the read must not run under the device's lock.
  if (_tunTurns.arrive(index)) boost::asio::post(*_io, [this, index] { readTun(index); });
}

void AsioDeviceHost::tick() {
  // Rearmed after processTimers returns, so ticks never overlap and the period is 50 ms plus the
  // time the work takes.
  _timer.expires_after(timerTick);
  _timer.async_wait([this](const boost::system::error_code& error) {
    if (error) return;
    _device.processTimers();
    tick();
  });
}

}  // namespace velmo::wg
