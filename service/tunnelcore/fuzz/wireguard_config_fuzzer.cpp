// Feeds arbitrary text to the two parsers of outside text: the obfuscation settings (from the backend,
// through the client) and the device's "get" answer. Besides not crashing, every accepted line must
// come back out of a second parse unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/tunnelcore/wireguard_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace velmo::tunnelcore;

  if (auto lines = obfuscationLines(text)) {
    std::string joined;
    for (const std::string& line : *lines) joined += line + "\n";
    auto again = obfuscationLines(joined);
    if (!again || *again != *lines) std::abort();
  }

  const WgStats stats = wgStats(text);
  if (stats.lastHandshake < 0) std::abort();
  return 0;
}
