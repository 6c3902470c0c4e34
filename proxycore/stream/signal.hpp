#pragma once
// The proxy core's layers name it here; it lives in common/asio so the netstack shares it.

#include "common/asio/signal.hpp"

namespace velmo::proxycore {

using velmo::Signal;

}  // namespace velmo::proxycore
