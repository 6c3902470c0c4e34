#pragma once
// UDP for the device on Linux: one IPv4 and one IPv6 socket on the same port, read in batches with
// recvmmsg and written with sendmmsg. Every socket carries a mark so the kill switch lets it through.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <sys/socket.h>

#include "wg/device.hpp"

namespace velmo::wg {

class LinuxUdpTransport final : public UdpTransport {
 public:
  // `admitted` lets the next read start; call it once the batch's order is fixed (Device::receiveDatagrams
  // does under its lock). Reads take turns over `receiveLanes` buffer sets, so the next batch is read
  // while this one is opened, and a batch's buffers stay valid until the handler returns.
  using ReceiveHandler = std::function<void(std::span<const Datagram>, const std::function<void()>& admitted)>;
  static constexpr size_t receiveLanes = 3;
  // sendmmsg(2) without flags; tests put a kernel that refuses segmentation offload in its place.
  using SendMessages = std::function<int(int fd, mmsghdr* messages, unsigned count)>;

  // `defaultMark` is put on every socket while no fwmark is configured.
  LinuxUdpTransport(boost::asio::io_context& io, uint32_t defaultMark, SendMessages sendMessages = {});
  ~LinuxUdpTransport() override;

  // Called on the io_context with each batch received.
  void setReceiveHandler(ReceiveHandler handler) { _handler = std::move(handler); }

  [[nodiscard]] Result<uint16_t> open(uint16_t port) override;
  [[nodiscard]] Result<> setMark(uint32_t mark) override;
  void send(std::span<const Datagram> datagrams) override;
  void close() override;

 private:
  struct Socket;
  struct Lane;
  void armRead(const std::shared_ptr<Socket>& socket, size_t lane);
  void readBatch(const std::shared_ptr<Socket>& socket, size_t lane);
  // Posts the lane's read when this was the second of the two things it waits for (ReadTurns).
  void arrive(const std::shared_ptr<Socket>& socket, size_t lane);
  [[nodiscard]] Result<> applyMark(int fd, uint32_t mark) const;
  void sendFamily(int fd, std::span<const Datagram> datagrams, bool v6);

  boost::asio::io_context& _io;
  const uint32_t _defaultMark;
  uint32_t _mark = 0;
  std::atomic<bool> _gso{true};  // cleared for good when the kernel refuses segmentation offload
  SendMessages _sendMessages;
  ReceiveHandler _handler;
  // Reads and writes share the sockets; opening and closing (from UAPI callers) excludes them, so a
  // socket number is never used after it was closed.
  std::shared_mutex _mu;
  std::shared_ptr<Socket> _v4, _v6;
};

}  // namespace velmo::wg
