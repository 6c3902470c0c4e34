/*
 * Prints the reason by its length, needing no terminator, then aborts.
 */
#include "common/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmo {

void fatal(std::string_view reason) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(reason.size()), reason.data());
  std::abort();
}

}  // namespace velmo
