/*
 * Builds the default batch calls on the single-packet ones, so a subclass that implements only
 * asyncRead and write still serves batch callers.
 */
#include "tun/tun_device.hpp"

namespace velmo::tun {

void TunDevice::asyncReadBatch(std::span<const std::span<uint8_t>> buffers, std::span<std::size_t> sizes,
                               BatchReadHandler handler) {
  asyncRead(buffers.front(),
            [sizes, handler = std::move(handler)](std::error_code error, std::size_t size) mutable {
              if (error) return handler(error, 0);
              sizes.front() = size;
              handler(error, 1);
            });
}

Result<> TunDevice::writeBatch(std::span<const std::span<const uint8_t>> packets) {
  Result<> first;
  for (std::span<const uint8_t> packet : packets) {
    // Testing `first` keeps later failures from replacing the earliest one.
    if (auto written = write(packet); !written && first) first = std::move(written);
  }
  return first;
}

}  // namespace velmo::tun
