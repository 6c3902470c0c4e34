#pragma once
// The read side that the Linux and Windows devices share: a read takes the packets that are ready without
// blocking and otherwise waits for the OS to signal more, reads of either kind one at a time. The OS part
// supplies the non-blocking read and the readiness wait.

#include <array>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <system_error>

#include "tun/tun_device.hpp"

namespace velmo::tun {

class ReadinessTunDevice : public TunDevice {
 public:
  explicit ReadinessTunDevice(boost::asio::io_context& io) : _io(io) {}

  void asyncRead(std::span<uint8_t> buffer, ReadHandler handler) final;
  void asyncReadBatch(std::span<const std::span<uint8_t>> buffers, std::span<std::size_t> sizes,
                      BatchReadHandler handler) final;

 protected:
  struct ReadOutcome {
    std::error_code error;
    std::size_t count = 0;
    [[nodiscard]] bool wouldBlock() const { return !error && count == 0; }
  };
  [[nodiscard]] static std::error_code canceledError();
  using ReadyHandler = std::move_only_function<void(const boost::system::error_code&)>;

  // With readMutex() held: packets into the buffers until they are full or none is ready (count 0, no
  // error); canceledError() once the device is closed.
  [[nodiscard]] virtual ReadOutcome readReadyLocked(std::span<const std::span<uint8_t>> buffers,
                                                    std::span<std::size_t> sizes) = 0;
  // With readMutex() held: calls `handler` once packets are ready, with operation_aborted when close()
  // cancels the wait.
  virtual void asyncWaitReadable(ReadyHandler handler) = 0;

  // Held by every read; close() takes it before it closes the OS object the reads use.
  [[nodiscard]] std::mutex& readMutex() { return _readMutex; }

 private:
  void waitLocked(std::span<const std::span<uint8_t>> buffers, std::span<std::size_t> sizes,
                  BatchReadHandler handler);

  boost::asio::io_context& _io;
  std::mutex _readMutex;
  // One read at a time, so the single-buffer batch of asyncRead can live in the device.
  std::array<std::span<uint8_t>, 1> _singleBuffer;
  std::array<std::size_t, 1> _singleSize{};
};

}  // namespace velmo::tun
