/*
 * Draws a random token and stores it for the client; the folder is created before the file, and
 * the first step to fail ends the call with its error.
 */
#include "service/cmd/control_token.hpp"

#include <array>
#include <cstdint>

#include "common/hex.hpp"
#include "common/secure_random.hpp"
#include "service/cmd/data_dir.hpp"

namespace velmo::cmd {

Result<std::string> writeToken(const std::filesystem::path& dir) {
  std::array<uint8_t, 32> secret{};
  if (auto r = secureRandom(secret); !r) return fail(r.error());
  std::string token = toHex(secret);
  if (auto r = createDataDir(dir); !r) return fail(r.error());
  if (auto r = writeReadableFile(dir / kTokenFileName, token); !r) return fail(r.error());
  return token;
}

}  // namespace velmo::cmd
