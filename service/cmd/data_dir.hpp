#pragma once
// Where the service keeps "service.log" and "control-token".
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace velmo::cmd {

inline constexpr std::string_view kDataFolderName = "velmo VPN";

// "$ProgramData/velmo VPN" when ProgramData is set and non-empty, else the platform's default folder.
// Computed afresh each time, so a test can point it elsewhere.
[[nodiscard]] std::filesystem::path dataDir();

// The platform's parts: the ProgramData variable (empty when unset) and the folder used without it.
[[nodiscard]] std::filesystem::path programDataVariable();
[[nodiscard]] std::filesystem::path defaultDataDir();

// Creates `dir` with its missing parents; a folder made here is readable and searchable by every local
// user, because the unprivileged client reads the token inside it.
[[nodiscard]] Result<> createDataDir(const std::filesystem::path& dir);

// Replaces `path` with exactly `content`, as an ordinary file that every local user may read.
[[nodiscard]] Result<> writeReadableFile(const std::filesystem::path& path, std::string_view content);

}  // namespace velmo::cmd
