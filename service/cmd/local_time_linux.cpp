/*
 * Converts through localtime_r into a local struct, not a shared static buffer.
 */
#include "service/cmd/local_time.hpp"

namespace velmo::cmd {

std::tm localTime(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

}  // namespace velmo::cmd
