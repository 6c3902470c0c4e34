/*
 * Makes the directory with mkdtemp, which fills in the X's in place, and deletes it on
 * destruction.
 */
#include "tests/support/temp_dir.hpp"

#include <stdlib.h>

#include <string>

namespace velmo::test_support {

TempDir::TempDir(std::string_view tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) != nullptr) _path = pattern;
}

TempDir::~TempDir() {
  // Taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!_path.empty()) std::filesystem::remove_all(_path, ignored);
}

}  // namespace velmo::test_support
