// The node's ClientHello reader and the REALITY decision on arbitrary input: must never crash.
#include <cstddef>
#include <cstdint>

#include "lab/reality/reality_authorization.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmo::lab::reality;
  auto hello = parseClientHello({data, size});
  if (!hello) return 0;
  RealityServerConfig config;
  config.privateKey.fill(7);
  config.serverNames = {hello->serverName};
  config.shortIds = {{}};
  (void)authorize(config, *hello);
  return 0;
}
