/*
 * Tags a socket with kServiceSocketMark through SO_MARK and turns errno into an error when the
 * kernel refuses.
 */
#include <sys/socket.h>

#include <cerrno>

#include "proxycore/net/socket_mark.hpp"

namespace velmo::proxycore {

Result<> markServiceSocket(uintptr_t nativeSocket) {
  const uint32_t mark = kServiceSocketMark;
  if (setsockopt(static_cast<int>(nativeSocket), SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
    return fail(Error::fromErrno("setsockopt SO_MARK", errno));
  }
  return {};
}

}  // namespace velmo::proxycore
