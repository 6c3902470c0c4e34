#include "host/session_runtime_linux.hpp"

#include <cstdlib>

namespace velmo::host {

Result<std::filesystem::path> sessionRuntimeFile(std::string_view name) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  // A relative value would put the lock beside whatever folder the program was started in.
  if (dir == nullptr || *dir != '/') return fail("XDG_RUNTIME_DIR is not set to an absolute folder");
  return std::filesystem::path(dir) / name;
}

}  // namespace velmo::host
