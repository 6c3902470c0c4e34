// /dev/net/tun in layer-3 mode without the packet-information prefix, so the fd carries bare IP packets;
// with offloads, every packet comes and goes behind a virtio-net header instead (see gso.hpp).
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "tun/gso.hpp"
#include "tun/interface_name.hpp"
#include "tun/link_linux.hpp"
#include "tun/readiness_tun_device.hpp"
#include "tun/tcp_coalescer.hpp"
#include "tun/tun_device.hpp"

namespace velmo::tun {

namespace {

// The largest packet the kernel hands over with segmentation offload: 64 KiB behind its header.
constexpr size_t kMaxOffloadRead = VirtioNetHeader::kSize + 65536;
constexpr unsigned int kOffloadFeatures = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6;
// UDP segmentation (a socket's UDP_SEGMENT, as QUIC stacks use it) came with Linux 6.2; Debian 12's
// headers predate it, so the values are those of linux/if_tun.h there. Older kernels refuse the bits.
constexpr unsigned int kTunUdpSegmentation4 = 0x20;  // TUN_F_USO4
constexpr unsigned int kTunUdpSegmentation6 = 0x40;  // TUN_F_USO6

class LinuxTunDevice final : public ReadinessTunDevice {
 public:
  LinuxTunDevice(boost::asio::io_context& io, int fd, std::string name, uint32_t mtu, uint32_t index,
                 bool offloads)
      : ReadinessTunDevice(io),
        _descriptor(io, fd),
        _fd(fd),
        _name(std::move(name)),
        _mtu(mtu),
        _index(index),
        _offloads(offloads) {
    if (_offloads) _scratch.resize(kMaxOffloadRead);
  }
  ~LinuxTunDevice() override { close(); }

  const std::string& name() const override { return _name; }
  uint32_t mtu() const override { return _mtu; }
  uint32_t interfaceIndex() const override { return _index; }
  uint64_t luid() const override { return 0; }

  Result<> write(std::span<const uint8_t> packet) override {
    std::shared_lock lock(_fdMutex);
    if (_fd < 0) return fail("write to TUN " + _name + ": device closed");
    // A zero header: a plain packet whose checksums are complete.
    static constexpr std::array<uint8_t, VirtioNetHeader::kSize> kPlainHeader{};
    std::array<iovec, 2> parts{iovec{const_cast<uint8_t*>(kPlainHeader.data()), kPlainHeader.size()},
                               iovec{const_cast<uint8_t*>(packet.data()), packet.size()}};
    const ssize_t written =
        _offloads ? ::writev(_fd, parts.data(), 2) : ::write(_fd, packet.data(), packet.size());
    if (written < 0) return fail(Error::fromErrno("write to TUN " + _name, errno));
    return {};
  }

  Result<> writeBatch(std::span<const std::span<const uint8_t>> packets) override {
    if (!_offloads) return TunDevice::writeBatch(packets);
    thread_local TcpCoalescer coalescer;  // its buffers are reused by every batch written from this thread
    const std::span<const OffloadWrite> writes = coalescer.coalesce(packets);
    std::shared_lock lock(_fdMutex);
    if (_fd < 0) return fail("write to TUN " + _name + ": device closed");
    Result<> first;
    for (const OffloadWrite& write : writes) {
      std::array<iovec, 2> parts{iovec{const_cast<uint8_t*>(write.header.data()), write.header.size()},
                                 iovec{const_cast<uint8_t*>(write.packet.data()), write.packet.size()}};
      if (::writev(_fd, parts.data(), 2) < 0 && first) {
        first = fail(Error::fromErrno("write to TUN " + _name, errno));
      }
    }
    return first;
  }

  void close() override {
    std::lock_guard readLock(readMutex());
    std::unique_lock fdLock(_fdMutex);
    if (_fd < 0) return;
    boost::system::error_code ignored;
    _descriptor.close(ignored);  // cancels the pending wait; the kernel drops the interface with the fd
    _fd = -1;
  }

 private:
  ReadOutcome readReadyLocked(std::span<const std::span<uint8_t>> buffers,
                              std::span<std::size_t> sizes) override {
    return _descriptor.is_open() ? fill(buffers, sizes) : ReadOutcome{canceledError(), 0};
  }

  void asyncWaitReadable(ReadyHandler handler) override {
    _descriptor.async_wait(boost::asio::posix::descriptor_base::wait_read, std::move(handler));
  }

  // Reads packets without blocking until the buffers are full or the device has no more.
  ReadOutcome fill(std::span<const std::span<uint8_t>> buffers, std::span<std::size_t> sizes) {
    std::shared_lock lock(_fdMutex);
    ReadOutcome outcome;
    outcome.count = takePending(buffers, sizes);
    while (outcome.count < buffers.size()) {
      // With offloads one read may become dozens of packets; stop while they still fit.
      if (_offloads && outcome.count > 0 && buffers.size() - outcome.count < maxSegmentsPerRead()) break;
      std::span<uint8_t> target = _offloads ? std::span<uint8_t>(_scratch) : buffers[outcome.count];
      const ssize_t got = ::read(_fd, target.data(), target.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && outcome.count == 0) {
          outcome.error = std::error_code(errno, std::system_category());
        }
        break;  // a failure after some packets shows again on the next read
      }
      if (!_offloads) {
        sizes[outcome.count++] = static_cast<size_t>(got);
        continue;
      }
      outcome.count += splitRead(target.first(static_cast<size_t>(got)), buffers.subspan(outcome.count),
                                 sizes.subspan(outcome.count));
    }
    return outcome;
  }

  size_t maxSegmentsPerRead() const {
    const size_t smallestPayload = _mtu > 80 ? _mtu - 80 : 1;  // IPv6 and TCP headers with timestamps
    return (65536 + smallestPayload - 1) / smallestPayload;
  }

  // Splits one offload read into the caller's buffers; what does not fit waits in _pending. Packets the
  // kernel should never produce are dropped like a lost packet.
  size_t splitRead(std::span<uint8_t> read, std::span<const std::span<uint8_t>> buffers,
                   std::span<std::size_t> sizes) {
    if (read.size() < VirtioNetHeader::kSize) return 0;
    const VirtioNetHeader header = VirtioNetHeader::read(read.first<VirtioNetHeader::kSize>());
    const std::span<uint8_t> packet = read.subspan(VirtioNetHeader::kSize);
    auto needed = segmentCount(header, packet);
    if (!needed) return 0;
    if (*needed <= buffers.size()) {
      if (auto split = splitPacket(header, packet, buffers.first(*needed), sizes.first(*needed))) {
        return *split;
      }
    }
    // Too few (or too small) buffers: split into our own and hand over what fits.
    if (_pending.size() < *needed) {
      _pending.resize(*needed, std::vector<uint8_t>(std::max<size_t>(_mtu, 1500)));
    }
    if (_pendingViews.size() < _pending.size()) {
      _pendingViews.assign(_pending.begin(), _pending.end());
      _pendingSizes.resize(_pending.size());
    }
    auto split = splitPacket(header, packet, std::span(_pendingViews).first(*needed),
                             std::span(_pendingSizes).first(*needed));
    if (!split) return 0;
    _pendingFirst = 0;
    _pendingCount = *split;
    return takePending(buffers, sizes);
  }

  size_t takePending(std::span<const std::span<uint8_t>> buffers, std::span<std::size_t> sizes) {
    size_t taken = 0;
    while (_pendingCount > 0 && taken < buffers.size()) {
      const size_t size = std::min(_pendingSizes[_pendingFirst], buffers[taken].size());
      std::copy_n(_pending[_pendingFirst].begin(), size, buffers[taken].begin());
      sizes[taken++] = size;
      ++_pendingFirst;
      --_pendingCount;
    }
    return taken;
  }

  std::shared_mutex _fdMutex;  // readers and writers share the fd; close waits so the number is not reused
  boost::asio::posix::stream_descriptor _descriptor;  // not safe for concurrent use: reads hold readMutex()
  int _fd;
  const std::string _name;
  const uint32_t _mtu;
  const uint32_t _index;
  const bool _offloads;

  // State of the one outstanding read.
  std::vector<uint8_t> _scratch;
  std::vector<std::vector<uint8_t>> _pending;
  std::vector<std::span<uint8_t>> _pendingViews;
  std::vector<size_t> _pendingSizes;
  size_t _pendingFirst = 0;
  size_t _pendingCount = 0;
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : _fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  [[nodiscard]] int get() const { return _fd; }
  [[nodiscard]] int release() { return std::exchange(_fd, -1); }

 private:
  int _fd;
};

}  // namespace

TunOptions serviceTunOptions(uint32_t mtu) {
  return {.name = "velmo0", .alias = "velmo VPN", .mtu = mtu, .offloads = true};
}

Result<std::unique_ptr<TunDevice>> openTun(boost::asio::io_context& io, TunOptions options) {
  if (auto valid = validateLinuxInterfaceName(options.name); !valid) {
    return fail(valid.error().wrap("open TUN"));
  }
  const std::string context = "open TUN " + quoted(options.name);

  FileDescriptor fd(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(Error::fromErrno("open /dev/net/tun", errno).wrap(context));

  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI | (options.offloads ? IFF_VNET_HDR : 0);
  std::memcpy(request.ifr_name, options.name.data(), options.name.size());
  if (::ioctl(fd.get(), TUNSETIFF, &request) < 0) {
    return fail(Error::fromErrno("ioctl TUNSETIFF", errno).wrap(context));
  }
  if (options.offloads &&
      ::ioctl(fd.get(), TUNSETOFFLOAD, kOffloadFeatures | kTunUdpSegmentation4 | kTunUdpSegmentation6) < 0 &&
      ::ioctl(fd.get(), TUNSETOFFLOAD, kOffloadFeatures) < 0) {
    return fail(Error::fromErrno("ioctl TUNSETOFFLOAD", errno).wrap(context));
  }
  // The kernel may have filled in a pattern such as "tun%d".
  std::string name(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));

  const uint32_t index = if_nametoindex(name.c_str());
  if (index == 0) return fail(Error::fromErrno("interface index of " + quoted(name), errno).wrap(context));

  LinkSettings link{.index = index, .mtu = options.mtu, .alias = options.alias};
  if (auto configured = configureLink(link); !configured) {
    return fail(
        configured.error().wrap("set MTU " + std::to_string(options.mtu) + ", alias and up").wrap(context));
  }
  return std::make_unique<LinuxTunDevice>(io, fd.release(), std::move(name), options.mtu, index,
                                          options.offloads);
}

}  // namespace velmo::tun
