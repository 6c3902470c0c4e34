#pragma once
// Loading helpers for the known-answer files in tests/vectors.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::proxycore::testing {

[[nodiscard]] std::string readTextFile(const std::string& path);
// Hex text to bytes; fails the current test on malformed hex.
[[nodiscard]] std::vector<uint8_t> hexBytes(std::string_view hex);
// "name = value" lines; the value is the text after the last " = ", and the first line of a name wins.
[[nodiscard]] std::map<std::string, std::string> readAssignments(const std::string& path);

}  // namespace velmo::proxycore::testing
