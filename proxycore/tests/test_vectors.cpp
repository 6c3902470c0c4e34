/*
 * Loads known-answer data for tests: readAssignments splits the text from readTextFile into named
 * values, and hexBytes decodes hex text.
 */
#include "proxycore/tests/test_vectors.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/hex.hpp"

namespace velmo::proxycore::testing {

std::string readTextFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << "cannot open " << path;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<uint8_t> hexBytes(std::string_view hex) {
  auto bytes = fromHex(hex);
  EXPECT_TRUE(bytes.has_value()) << "bad hex: " << hex.substr(0, 40);
  // EXPECT_TRUE records the failure but lets the function run on, so malformed hex still needs a
  // value to return: the empty vector.
  return bytes.value_or(std::vector<uint8_t>{});
}

std::map<std::string, std::string> readAssignments(const std::string& path) {
  std::map<std::string, std::string> values;
  std::istringstream lines(readTextFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    // For "a = b = c" the name is a and the value is c; with a single separator both searches find
    // the same place.
    const auto first = line.find(" = ");
    const auto last = line.rfind(" = ");
    if (first == std::string::npos) continue;
    values.emplace(line.substr(0, first), line.substr(last + 3));
  }
  return values;
}

}  // namespace velmo::proxycore::testing
