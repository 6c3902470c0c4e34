// The configuration reader on arbitrary text: errors, never a crash or an exception.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proxycore/config/core_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)velmo::proxycore::parseCoreConfig({reinterpret_cast<const char*>(data), size});
  return 0;
}
