#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/win32_error.hpp"
#include "service/cmd/data_dir.hpp"

namespace velmo::cmd {

std::filesystem::path programDataVariable() {
  const wchar_t* value = _wgetenv(L"ProgramData");
  return value ? std::filesystem::path(value) : std::filesystem::path();
}

std::filesystem::path defaultDataDir() { return std::filesystem::path(L"C:\\ProgramData\\velmo VPN"); }

Result<> createDataDir(const std::filesystem::path& dir) {
  // A new folder inherits the access rights of ProgramData, which lets local users read.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(Error::system("mkdir " + dir.string(), ec));
  return {};
}

Result<> writeReadableFile(const std::filesystem::path& path, std::string_view content) {
  // A read-only earlier file could not be replaced; the new one inherits the folder's rights.
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return fail(win32Error("open " + path.string(), ::GetLastError()));
  }
  DWORD written = 0;
  Result<> result;
  if (!::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
      written != content.size()) {
    result = fail(win32Error("write " + path.string(), ::GetLastError()));
  }
  ::CloseHandle(file);
  return result;
}

}  // namespace velmo::cmd
