// The kernel names the driver behind every interface; TUN and TAP interfaces report "tun". Asked through
// a socket of the calling thread's network namespace, which is where the device was created.
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "service/tunnelcore/native_tun.hpp"

namespace velmo::tunnelcore {

bool isNativeTunInterface(const wg::DeviceHost& device) {
  const std::string& name = device.interfaceName();
  if (name.empty() || name.size() >= IFNAMSIZ) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ifreq request{};
  std::memcpy(request.ifr_name, name.data(), name.size());
  request.ifr_data = reinterpret_cast<char*>(&info);
  const bool answered = ::ioctl(fd, SIOCETHTOOL, &request) == 0;
  ::close(fd);
  return answered && std::string_view(info.driver, ::strnlen(info.driver, sizeof info.driver)) == "tun";
}

}  // namespace velmo::tunnelcore
