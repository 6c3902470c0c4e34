#pragma once
// The command line of velmovpn-service: no argument (the service), install, uninstall or debug.
#include <string>
#include <string_view>
#include <vector>

#include "service/cmd/platform.hpp"

namespace velmo::cmd {

inline constexpr std::string_view kNotUnderServiceManager =
    "Это служба velmo VPN: её запускает Windows. Для проверки — velmovpn-service.exe debug";

// Only the first argument counts; the words match exactly. Returns the process exit code.
[[nodiscard]] int runCommand(const std::vector<std::string>& arguments, Platform& platform);

}  // namespace velmo::cmd
