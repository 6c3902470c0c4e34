/*
 * Succeeds without touching the socket, so callers need no platform branch.
 */
#include "proxycore/net/socket_mark.hpp"

namespace velmo::proxycore {

Result<> markServiceSocket(uintptr_t) { return {}; }

}  // namespace velmo::proxycore
