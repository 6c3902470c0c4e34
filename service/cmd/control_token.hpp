#pragma once
// The control token: a new secret at every start, which the client reads from the data directory.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmo::cmd {

inline constexpr std::string_view kTokenFileName = "control-token";

// 32 bytes from the OS random source as 64 lower-case hex digits, written to "control-token" in `dir`
// with no line break. Returns the token.
[[nodiscard]] Result<std::string> writeToken(const std::filesystem::path& dir);

}  // namespace velmo::cmd
