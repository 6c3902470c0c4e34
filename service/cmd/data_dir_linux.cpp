/*
 * Creates the data folder and writes files in it with fixed rights, whatever the umask. Both
 * functions set the mode a second time after creation for that reason, and report the first system
 * call that failed together with the path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "service/cmd/data_dir.hpp"

namespace velmo::cmd {

std::filesystem::path programDataVariable() {
  const char* value = std::getenv("ProgramData");
  return value ? std::filesystem::path(value) : std::filesystem::path();
}

std::filesystem::path defaultDataDir() { return "/var/lib/velmo-vpn"; }

Result<> createDataDir(const std::filesystem::path& dir) {
  std::error_code ec;
  // A folder that already exists keeps the rights it has.
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return fail(Error::system("mkdir " + dir.parent_path().string(), ec));
  }
  // EEXIST covers a folder that appeared after the check above.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return fail(Error::fromErrno("mkdir " + dir.string(), errno));
  }
  // mkdir honours the umask; the folder must stay searchable by the client whatever umask we inherited.
  if (::chmod(dir.c_str(), 0755) != 0) return fail(Error::fromErrno("chmod " + dir.string(), errno));
  return {};
}

Result<> writeReadableFile(const std::filesystem::path& path, std::string_view content) {
  const std::string name = path.string();
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, instead of
  // writing to its target.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(Error::fromErrno("open " + name, errno));
  Result<> result;
  // An earlier file may carry other rights, and O_CREAT honours the umask.
  if (::fchmod(fd, 0644) != 0) result = fail(Error::fromErrno("chmod " + name, errno));
  size_t done = 0;
  while (result && done < content.size()) {
    // A write may take only part: if 40 of 64 bytes go out, the next call sends the 24 from offset
    // 40.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = fail(Error::fromErrno("write " + name, errno));
    } else {
      done += static_cast<size_t>(n);
    }
  }
  // The descriptor is closed on failure too, but an earlier error is the one reported.
  if (::close(fd) != 0 && result) result = fail(Error::fromErrno("close " + name, errno));
  return result;
}

}  // namespace velmo::cmd
