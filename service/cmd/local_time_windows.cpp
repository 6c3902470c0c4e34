/*
 * Converts through localtime_s, which here takes the output pointer first.
 */
#include <time.h>

#include "service/cmd/local_time.hpp"

namespace velmo::cmd {

std::tm localTime(std::time_t t) {
  std::tm out{};
  localtime_s(&out, &t);
  return out;
}

}  // namespace velmo::cmd
