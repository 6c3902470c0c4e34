#pragma once
// Where the host keeps the files of one user session: $XDG_RUNTIME_DIR, which only its user can enter and
// which the system empties when the session ends.
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace velmo::host {

[[nodiscard]] Result<std::filesystem::path> sessionRuntimeFile(std::string_view name);

}  // namespace velmo::host
