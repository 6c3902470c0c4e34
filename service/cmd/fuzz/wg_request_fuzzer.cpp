// Any body sent to POST /v1/wireguard either decodes or fails; it never crashes or hangs the decoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/cmd/request_decoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)velmo::cmd::decodeWgRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
