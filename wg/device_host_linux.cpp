#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>

#include "wg/device.hpp"
#include "wg/device_host.hpp"
#include "wg/uapi_server_linux.hpp"
#include "wg/udp_transport_linux.hpp"

namespace velmo::wg {
namespace {

constexpr auto timerTick = std::chrono::milliseconds(50);
constexpr size_t tunBatch = 128;
// The TUN reader and the UDP readers run side by side; the device's lock covers only its state.
constexpr int ioThreads = 2;

class TunSink final : public PacketSink {
 public:
  explicit TunSink(tun::TunDevice& tun) : _tun(tun) {}
  // A failed write loses packets the way a full NIC queue does; the protocols above recover.
  void writePackets(std::span<const ByteView> packets) override { (void)_tun.writeBatch(packets); }
  size_t mtu() const override { return _tun.mtu(); }

 private:
  tun::TunDevice& _tun;
};

class LinuxDeviceHost final : public DeviceHost {
 public:
  LinuxDeviceHost(std::unique_ptr<boost::asio::io_context> io, std::unique_ptr<tun::TunDevice> tun,
                  uint32_t mark, DeviceOptions options)
      : _io(std::move(io)),
        _tun(std::move(tun)),
        _sink(*_tun),
        _transport(*_io, mark),
        _device(_transport, _sink, systemClock(), options),
        _timer(*_io),
        _buffers(std::make_unique_for_overwrite<uint8_t[]>(tunBatch * 65536)),
        _views(tunBatch),
        _sizes(tunBatch),
        _packets(tunBatch) {
    // Left uninitialised: a page counts towards resident memory only once a packet lands in it.
    for (size_t i = 0; i < tunBatch; ++i) _views[i] = std::span(_buffers.get() + i * 65536, 65536);
    _transport.setReceiveHandler(
        [this](std::span<const Datagram> batch) { _device.receiveDatagrams(batch); });
  }

  ~LinuxDeviceHost() override { close(); }

  Result<> serveUapi(const std::filesystem::path& directory) {
    auto server = UapiServer::listen(*_io, _device, directory, _tun->name());
    if (!server) return fail(server.error());
    _uapi = std::move(*server);
    return {};
  }

  void start() {
    readTun();
    tick();
    for (int i = 0; i < ioThreads; ++i) _threads.emplace_back([this] { _io->run(); });
  }

  Result<> ipcSet(std::string_view config) override {
    int err = _device.uapiSet(config);
    if (err != 0) return fail("UAPI set: errno=" + std::to_string(err));
    return {};
  }

  Result<std::string> ipcGet() override { return _device.uapiGet(); }

  Result<> up() override { return _device.up(); }

  void close() override {
    if (_closed) return;
    _closed = true;
    _work.reset();
    _io->stop();
    for (auto& thread : _threads) thread.join();
    _threads.clear();
    _uapi.reset();
    _device.down();
    _tun->close();
  }

  const std::string& interfaceName() const override { return _tun->name(); }
  uint32_t interfaceIndex() const override { return _tun->interfaceIndex(); }
  uint64_t interfaceLuid() const override { return _tun->luid(); }

 private:
  void readTun() {
    _tun->asyncReadBatch(_views, _sizes, [this](std::error_code error, size_t count) {
      if (error) return;  // closed
      for (size_t i = 0; i < count; ++i) _packets[i] = ByteView(_views[i].data(), _sizes[i]);
      _device.sendPackets(std::span(_packets.data(), count));
      readTun();
    });
  }

  void tick() {
    _timer.expires_after(timerTick);
    _timer.async_wait([this](const boost::system::error_code& error) {
      if (error) return;
      _device.processTimers();
      tick();
    });
  }

  std::unique_ptr<boost::asio::io_context> _io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> _work{_io->get_executor()};
  std::unique_ptr<tun::TunDevice> _tun;
  TunSink _sink;
  LinuxUdpTransport _transport;
  Device _device;
  boost::asio::steady_timer _timer;
  std::unique_ptr<uint8_t[]> _buffers;
  std::vector<std::span<uint8_t>> _views;
  std::vector<size_t> _sizes;
  std::vector<ByteView> _packets;
  std::unique_ptr<UapiServer> _uapi;
  std::vector<std::thread> _threads;
  bool _closed = false;
};

}  // namespace

Result<std::unique_ptr<DeviceHost>> openDeviceHost(tun::TunOptions tunOptions, DeviceHostOptions options) {
  auto io = std::make_unique<boost::asio::io_context>(ioThreads);
  auto tun = tun::openTun(*io, std::move(tunOptions));
  if (!tun) return fail(tun.error().wrap("WireGuard device"));
  auto host =
      std::make_unique<LinuxDeviceHost>(std::move(io), std::move(*tun), options.socketMark, options.device);
  if (options.uapiDirectory) {
    if (auto served = host->serveUapi(*options.uapiDirectory); !served) {
      host->close();
      return fail(served.error().wrap("WireGuard device"));
    }
  }
  host->start();
  return std::unique_ptr<DeviceHost>(std::move(host));
}

}  // namespace velmo::wg
