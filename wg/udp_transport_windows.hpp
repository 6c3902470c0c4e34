#pragma once
// UDP for the device on Windows: one IPv4 and one IPv6 Winsock socket on the same port, each read by its
// own thread. Windows has no socket marks: the kill switch there permits the service by its application
// identity, so setMark only remembers the value.

#include <atomic>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <thread>

#include "wg/device.hpp"

namespace velmo::wg {

class WindowsUdpTransport final : public UdpTransport {
 public:
  using ReceiveHandler = std::function<void(std::span<const Datagram>)>;

  WindowsUdpTransport();
  ~WindowsUdpTransport() override;

  // Called on the reader threads with each datagram received.
  void setReceiveHandler(ReceiveHandler handler) { _handler = std::move(handler); }

  [[nodiscard]] Result<uint16_t> open(uint16_t port) override;
  [[nodiscard]] Result<> setMark(uint32_t mark) override;
  void send(std::span<const Datagram> datagrams) override;
  void close() override;

 private:
  struct Socket;
  void readLoop(Socket& socket);

  ReceiveHandler _handler;
  bool _winsockStarted = false;
  std::shared_mutex _mu;  // sends share the sockets; open and close exclude them
  std::unique_ptr<Socket> _v4, _v6;
};

}  // namespace velmo::wg
