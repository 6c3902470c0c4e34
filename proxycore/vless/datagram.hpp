#pragma once
#include <cstdint>
#include <vector>

#include "proxycore/vless/destination.hpp"

namespace velmo::proxycore::vless {

// A UDP datagram and its far end: the destination when sending, the source when receiving.
struct Datagram {
  Destination peer;
  std::vector<uint8_t> payload;
};

}  // namespace velmo::proxycore::vless
