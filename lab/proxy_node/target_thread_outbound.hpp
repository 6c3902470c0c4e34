#pragma once
// The node's direct outbound with its targets on a thread of their own. Relaying to a target and back
// is about half of what the node does per byte (the system calls of the target connection, whose far end
// is usually on this host); there it runs beside the thread that decrypts the clients' records instead of
// after it. Each target connection is used only on that thread, so nothing in it is shared.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <thread>

#include "proxycore/vless/outbound.hpp"

namespace velmo::lab::proxy_node {

struct TargetThread;

class TargetThreadOutbound final : public proxycore::vless::Outbound {
 public:
  // UDP stays with `inner` on the caller's thread: its datagrams are small and few.
  explicit TargetThreadOutbound(std::unique_ptr<proxycore::vless::Outbound> inner);
  // Closes every target connection, lets what was waiting on them finish, then ends the thread.
  ~TargetThreadOutbound() override;

  [[nodiscard]] boost::asio::awaitable<Result<std::unique_ptr<proxycore::ByteStream>>> dialTcp(
      const proxycore::vless::Destination& destination) override;
  [[nodiscard]] boost::asio::awaitable<Result<std::unique_ptr<proxycore::vless::UdpOutboundSocket>>> openUdp()
      override;

 private:
  std::shared_ptr<proxycore::vless::Outbound> _inner;
  // Shared with every connection made, which may outlive this outbound (in a relay not yet unwound).
  std::shared_ptr<TargetThread> _target;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> _work;
  std::thread _thread;
};

}  // namespace velmo::lab::proxy_node
