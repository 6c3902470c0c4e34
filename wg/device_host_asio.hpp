#pragma once
// The device host shared by both platforms: the device between a TUN device and a UDP transport, driven by
// an io_context on a few threads (TUN reads, UDP reads and timers, as they come). The platform files pick
// the transport and what else serves the device (the UAPI socket on Linux).
//
// TUN reads take turns over `tunLanes` buffer sets (ReadTurns): the next batch is read and split while
// the last is sealed and sent, and batches still take their counters, and leave, in read order.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "wg/device.hpp"
#include "wg/device_host.hpp"
#include "wg/read_turns.hpp"

namespace velmo::wg {

class AsioDeviceHost final : public DeviceHost {
 public:
  static constexpr size_t tunLanes = 3;
  // A thread for each TUN lane (one waiting for its turn to send holds its thread), the UDP reads, timers.
  static constexpr int ioThreads = static_cast<int>(tunLanes) + 2;

  AsioDeviceHost(std::unique_ptr<boost::asio::io_context> io, std::unique_ptr<tun::TunDevice> tun,
                 std::unique_ptr<UdpTransport> transport, DeviceOptions options,
                 std::function<void(const std::string&)> errorLog);
  ~AsioDeviceHost() override;

  [[nodiscard]] boost::asio::io_context& io() { return *_io; }
  [[nodiscard]] Device& device() { return _device; }
  // Keeps `helper` (for example the UAPI socket server) until close(), destroyed after the threads stop.
  void keepUntilClose(std::shared_ptr<void> helper) { _helpers.push_back(std::move(helper)); }
  void start();

  [[nodiscard]] Result<> ipcSet(std::string_view config) override;
  [[nodiscard]] Result<std::string> ipcGet() override { return _device.uapiGet(); }
  [[nodiscard]] Result<> up() override { return _device.up(); }
  void close() override;

  [[nodiscard]] const std::string& interfaceName() const override { return _tun->name(); }
  [[nodiscard]] uint32_t interfaceIndex() const override { return _tun->interfaceIndex(); }
  [[nodiscard]] uint64_t interfaceLuid() const override { return _tun->luid(); }

 private:
  class TunSink final : public PacketSink {
   public:
    TunSink(tun::TunDevice& tun, AsioDeviceHost& host) : _tun(tun), _host(host) {}
    // A failed write loses packets the way a full NIC queue does; the protocols above recover.
    void writePackets(std::span<const ByteView> packets) override {
      if (auto written = _tun.writeBatch(packets); !written) _host.logError("write to TUN", written.error());
    }
    size_t mtu() const override { return _tun.mtu(); }

   private:
    tun::TunDevice& _tun;
    AsioDeviceHost& _host;
  };

  // At most one line per second, so a failing TUN device cannot flood the log.
  void logError(std::string_view what, const Error& error);

  // One batch of TUN packets and the buffers it lives in, kept until the device has sent it.
  struct TunLane {
    std::unique_ptr<uint8_t[]> buffers;
    std::vector<std::span<uint8_t>> views;
    std::vector<size_t> sizes;
    std::vector<ByteView> packets;
  };

  void readTun(size_t lane);
  // Posts the lane's read when this was the second of the two things it waits for.
  void arrive(size_t lane);
  void tick();

  std::unique_ptr<boost::asio::io_context> _io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> _work;
  std::unique_ptr<tun::TunDevice> _tun;
  TunSink _sink;
  std::unique_ptr<UdpTransport> _transport;
  Device _device;
  boost::asio::steady_timer _timer;
  std::vector<TunLane> _lanes;  // never resized: handlers refer to its elements
  ReadTurns _tunTurns{tunLanes};
  std::vector<std::shared_ptr<void>> _helpers;
  std::vector<std::thread> _threads;
  bool _closed = false;
  std::function<void(const std::string&)> _errorLog;
  std::mutex _logMutex;
  std::optional<std::chrono::steady_clock::time_point> _lastLog;
};

}  // namespace velmo::wg
