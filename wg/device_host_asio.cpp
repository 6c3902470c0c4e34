#include "wg/device_host_asio.hpp"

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
      // Left uninitialised: a page counts towards resident memory only once a packet lands in it.
      _buffers(std::make_unique_for_overwrite<uint8_t[]>(tunBatch * tunBufferSize)),
      _views(tunBatch),
      _sizes(tunBatch),
      _packets(tunBatch) {
  for (size_t i = 0; i < tunBatch; ++i)
    _views[i] = std::span(_buffers.get() + i * tunBufferSize, tunBufferSize);
  _errorLog = std::move(errorLog);
}

void AsioDeviceHost::logError(std::string_view what, const Error& error) {
  if (!_errorLog) return;
  std::lock_guard lock(_logMutex);
  auto now = std::chrono::steady_clock::now();
  if (_lastLog && now - *_lastLog < std::chrono::seconds(1)) return;
  _lastLog = now;
  _errorLog(std::string(what) + " " + _tun->name() + ": " + error.text());
}

AsioDeviceHost::~AsioDeviceHost() { close(); }

void AsioDeviceHost::start() {
  readTun();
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
  _io->stop();
  for (auto& thread : _threads) thread.join();
  _threads.clear();
  _helpers.clear();
  _device.down();
  _tun->close();
}

void AsioDeviceHost::readTun() {
  _tun->asyncReadBatch(_views, _sizes, [this](std::error_code error, size_t count) {
    if (error == std::errc::operation_canceled) return;  // closed
    if (error) {
      // The interface is gone or broken; wireguard-go stops reading too.
      logError("read from TUN", Error::system("read", error));
      return;
    }
    for (size_t i = 0; i < count; ++i) _packets[i] = ByteView(_views[i].data(), _sizes[i]);
    _device.sendPackets(std::span(_packets.data(), count));
    readTun();
  });
}

void AsioDeviceHost::tick() {
  _timer.expires_after(timerTick);
  _timer.async_wait([this](const boost::system::error_code& error) {
    if (error) return;
    _device.processTimers();
    tick();
  });
}

}  // namespace velmo::wg
