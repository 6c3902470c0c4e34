/*
 * Stores each problem report as its own file and reads them all back. writeReport prepares the
 * directory, writes the whole text under a temporary name and then renames it. readReports picks
 * files by extension, so a temporary file left by a failed write is not listed. The time at the
 * start of each name is what gives the list its order.
 */
#include "lab/backend/report_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>

#include "lab/backend/backend_api.hpp"

namespace velmo::lab {
namespace {

std::filesystem::path reportsDir(const std::filesystem::path& stateDir) { return stateDir / "reports"; }

// Fixed width, largest unit first and in UTC, for instance 20240102T030405Z, so that comparing
// names as text compares times.
std::string compactTime(int64_t seconds) { return formatTime(seconds, "%Y%m%dT%H%M%SZ", TimeZone::utc); }

}  // namespace

Result<> writeReport(const std::filesystem::path& stateDir, int64_t now, const std::string& id,
                     const Json& report) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path dir = reportsDir(stateDir);
  fs::create_directories(dir, error);
  if (error) return fail(Error::system("create " + dir.string(), error));
  // Reports hold logs and e-mail addresses: owner-only, like state.db (also a folder made earlier).
  fs::permissions(dir, fs::perms::owner_all, error);
  if (error) return fail(Error::system("restrict " + dir.string(), error));
  auto final = dir / (compactTime(now) + "-" + id + ".json");
  // The temporary file sits in the same directory, which keeps the rename within one file system,
  // where it replaces the name in a single step.
  auto temporary = final;
  temporary += ".tmp";
  const std::string text = toJsonText(report, 2) + '\n';
  // The mode 0600 applies from the moment of creation, so the contents are not open to other users
  // even briefly.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error::fromErrno("create report " + temporary.string(), errno));
  size_t written = 0;
  // write() may take only part of the data, so the loop goes on from where it stopped. An
  // interrupted call is simply repeated.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close() may overwrite errno.
      const int cause = errno;
      ::close(fd);
      return fail(Error::fromErrno("write report " + temporary.string(), cause));
    }
    written += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result is checked before the
  // file gets its final name.
  if (::close(fd) != 0) return fail(Error::fromErrno("write report " + temporary.string(), errno));
  fs::rename(temporary, final, error);
  if (error) return fail(Error::system("rename report to " + final.string(), error));
  return {};
}

Result<std::vector<ReportFile>> readReports(const std::filesystem::path& stateDir) {
  std::vector<ReportFile> reports;
  std::error_code error;
  // Before the first report there is no directory; that is an empty list, not an error.
  if (!std::filesystem::exists(reportsDir(stateDir), error)) return reports;
  for (const auto& entry : std::filesystem::directory_iterator(reportsDir(stateDir), error)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto report = parseJsonObject(text.str());
    if (report) reports.push_back({entry.path(), std::move(*report)});
  }
  // If the directory could not be opened, the iterator equals the end and the loop did not run, so
  // the failure shows up here.
  if (error) return fail(Error::system("list " + reportsDir(stateDir).string(), error));
  // The names begin with the time, so name order is time order.
  std::sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return reports;
}

}  // namespace velmo::lab
