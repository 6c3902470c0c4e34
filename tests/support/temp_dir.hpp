#pragma once
#include <filesystem>
#include <string_view>

namespace velmo::test_support {

// A fresh directory "<tag>-XXXXXX" under the system's temporary folder, removed with everything in it at
// the end. `path()` is empty when it could not be made.
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "velmo");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return _path; }

 private:
  std::filesystem::path _path;
};

}  // namespace velmo::test_support
