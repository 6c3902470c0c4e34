// /dev/net/tun in layer-3 mode without the packet-information prefix, so the fd carries bare IP packets.
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "tun/interface_name.hpp"
#include "tun/link_linux.hpp"
#include "tun/tun_device.hpp"

namespace velmo::tun {

namespace {

class LinuxTunDevice final : public TunDevice {
 public:
  LinuxTunDevice(boost::asio::io_context& io, int fd, std::string name, uint32_t mtu, uint32_t index)
      : _io(io), _descriptor(io, fd), _fd(fd), _name(std::move(name)), _mtu(mtu), _index(index) {}
  ~LinuxTunDevice() override { close(); }

  const std::string& name() const override { return _name; }
  uint32_t mtu() const override { return _mtu; }
  uint32_t interfaceIndex() const override { return _index; }
  uint64_t luid() const override { return 0; }

  void asyncRead(std::span<uint8_t> buffer, ReadHandler handler) override {
    std::lock_guard lock(_readMutex);
    if (!_descriptor.is_open()) {
      boost::asio::post(_io, [handler = std::move(handler)]() mutable {
        handler(std::make_error_code(std::errc::operation_canceled), 0);
      });
      return;
    }
    _descriptor.async_read_some(
        boost::asio::buffer(buffer.data(), buffer.size()),
        [handler = std::move(handler)](const boost::system::error_code& error, std::size_t size) mutable {
          handler(error, size);
        });
  }

  Result<> write(std::span<const uint8_t> packet) override {
    std::shared_lock lock(_fdMutex);
    if (_fd < 0) return fail("write to TUN " + _name + ": device closed");
    const ssize_t written = ::write(_fd, packet.data(), packet.size());
    if (written < 0) return fail(Error::fromErrno("write to TUN " + _name, errno));
    return {};
  }

  void close() override {
    std::lock_guard readLock(_readMutex);
    std::unique_lock fdLock(_fdMutex);
    if (_fd < 0) return;
    boost::system::error_code ignored;
    _descriptor.close(ignored);  // cancels the pending read; the kernel drops the interface with the fd
    _fd = -1;
  }

 private:
  boost::asio::io_context& _io;
  std::mutex _readMutex;       // the descriptor object is not safe for concurrent use
  std::shared_mutex _fdMutex;  // writers share the fd; close waits for them so the number is not reused
  boost::asio::posix::stream_descriptor _descriptor;
  int _fd;
  const std::string _name;
  const uint32_t _mtu;
  const uint32_t _index;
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

TunOptions serviceTunOptions(uint32_t mtu) { return {.name = "velmo0", .alias = "velmo VPN", .mtu = mtu}; }

Result<std::unique_ptr<TunDevice>> openTun(boost::asio::io_context& io, TunOptions options) {
  if (auto valid = validateLinuxInterfaceName(options.name); !valid) {
    return fail(valid.error().wrap("open TUN"));
  }
  const std::string context = "open TUN " + quoted(options.name);

  FileDescriptor fd(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(Error::fromErrno("open /dev/net/tun", errno).wrap(context));

  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::memcpy(request.ifr_name, options.name.data(), options.name.size());
  if (::ioctl(fd.get(), TUNSETIFF, &request) < 0) {
    return fail(Error::fromErrno("ioctl TUNSETIFF", errno).wrap(context));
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
  return std::make_unique<LinuxTunDevice>(io, fd.release(), std::move(name), options.mtu, index);
}

}  // namespace velmo::tun
