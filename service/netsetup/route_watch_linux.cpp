#include "service/netsetup/route_watch_linux.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "service/netsetup/netlink_linux.hpp"
#include "service/netsetup/rtnetlink_linux.hpp"

namespace velmo::netsetup {
namespace {

class LinuxRouteWatch final : public RouteWatch {
 public:
  LinuxRouteWatch(std::unique_ptr<NetlinkSocket> socket, int stopEvent, RouteChangeHandler handler)
      : _socket(std::move(socket)),
        _stopEvent(stopEvent),
        _handler(std::move(handler)),
        _reader([this] { run(); }) {}

  ~LinuxRouteWatch() override {
    const uint64_t one = 1;
    (void)!::write(_stopEvent, &one, sizeof one);
    _reader.join();
    ::close(_stopEvent);
  }

 private:
  void run() {
    pollfd fds[] = {{_socket->fd(), POLLIN, 0}, {_stopEvent, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      int error = _socket->receive([this](const nlmsghdr& message) {
        if (auto route = parseRoute(message)) {
          _handler(RouteChange{InterfaceId{route->outputInterface}, route->dstLength});
        }
      });
      // Notifications were dropped while the socket was full: any of them may have been a default route
      // elsewhere, so report a change on no particular interface and let the re-pin look.
      if (error == ENOBUFS) _handler(RouteChange{InterfaceId{0}, 0});
    }
  }

  std::unique_ptr<NetlinkSocket> _socket;
  int _stopEvent;
  RouteChangeHandler _handler;
  std::thread _reader;  // last: it starts in the constructor and uses everything above
};

}  // namespace

Result<std::unique_ptr<RouteWatch>> startRouteWatch(RouteChangeHandler handler) {
  auto socket = NetlinkSocket::open();
  if (!socket) return fail(std::move(socket).error());
  for (unsigned group : {RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV6_ROUTE}) {
    if (int error = (*socket)->joinGroup(group); error != 0) {
      return fail(Error::fromErrno("join route notifications", error));
    }
  }
  int stopEvent = ::eventfd(0, EFD_CLOEXEC);
  if (stopEvent < 0) return fail(Error::fromErrno("eventfd", errno));
  return std::unique_ptr<RouteWatch>(
      std::make_unique<LinuxRouteWatch>(std::move(*socket), stopEvent, std::move(handler)));
}

}  // namespace velmo::netsetup
