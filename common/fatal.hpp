#pragma once
// Invariant failures: states the code never produces on a working system (the OS random source failing,
// OpenSSL failing an operation of its default provider). There is no caller that could act on them, and
// carrying on would mean predictable keys or garbage, so the process reports the reason and ends.
#include <string_view>

namespace velmo {

// Writes "fatal: <reason>" to standard error and aborts.
[[noreturn]] void fatal(std::string_view reason);

}  // namespace velmo
