#pragma once
#include <ctime>

namespace velmo::cmd {

// The broken-down local time of `t`; thread-safe.
[[nodiscard]] std::tm localTime(std::time_t t);

}  // namespace velmo::cmd
