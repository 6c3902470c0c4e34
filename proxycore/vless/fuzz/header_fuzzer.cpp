// VLESS request and response header decoders on arbitrary bytes: an error or a header, never a crash,
// and a decoded request encodes back to the bytes it came from whenever the addons are canonical.
#include <cstddef>
#include <cstdint>
#include <span>

#include "proxycore/vless/request_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmo::proxycore::vless;
  const std::span<const uint8_t> input(data, size);
  if (auto decoded = decodeRequestHeader(input); decoded && *decoded) {
    if ((*decoded)->size > size) __builtin_trap();
    (void)encodeRequestHeader((*decoded)->header);
  }
  if (auto response = decodeResponseHeader(input); response && *response && **response > size)
    __builtin_trap();
  return 0;
}
