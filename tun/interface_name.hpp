#pragma once
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmo::tun {

// Checks a Linux interface name the way the kernel will (dev_valid_name), so a bad name fails with the
// reason instead of a bare EINVAL from the ioctl.
[[nodiscard]] Result<> validateLinuxInterfaceName(std::string_view name);

// `text` in double quotes, with backslash escapes for quotes, backslashes and control bytes.
[[nodiscard]] std::string quoted(std::string_view text);

}  // namespace velmo::tun
