#pragma once
// How the probe reaches the internet through the running proxy core: TCP streams to "tcp:host:port"
// opened by the core's outbound, so the host name is resolved by the node and never here.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "common/result.hpp"
#include "proxycore/stream/byte_stream.hpp"

namespace velmo::tunnelcore {

// A dialer stops its executor before it goes away: a probe that gave up waiting may still have an
// exchange suspended there, which must then never resume.
class ProxyDialer {
 public:
  virtual ~ProxyDialer() = default;
  // Where dialTcp() is awaited and where its streams are used and destroyed.
  [[nodiscard]] virtual boost::asio::any_io_executor executor() const = 0;
  [[nodiscard]] virtual boost::asio::awaitable<Result<std::unique_ptr<proxycore::ByteStream>>> dialTcp(
      std::string destination) = 0;
};

}  // namespace velmo::tunnelcore
