#include "lab/backend/report_files.hpp"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

namespace velmo::lab {
namespace {

std::filesystem::path reportsDir(const std::filesystem::path& stateDir) { return stateDir / "reports"; }

std::string compactTime(int64_t seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace

Result<> writeReport(const std::filesystem::path& stateDir, int64_t now, const std::string& id,
                     const Json& report) {
  std::error_code error;
  std::filesystem::create_directories(reportsDir(stateDir), error);
  if (error) return fail(Error::system("create " + reportsDir(stateDir).string(), error));
  auto final = reportsDir(stateDir) / (compactTime(now) + "-" + id + ".json");
  auto temporary = final;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << toJsonText(report, 2) << '\n';
    if (!out.flush()) return fail("write report " + temporary.string());
  }
  std::filesystem::rename(temporary, final, error);
  if (error) return fail(Error::system("rename report to " + final.string(), error));
  return {};
}

Result<std::vector<ReportFile>> readReports(const std::filesystem::path& stateDir) {
  std::vector<ReportFile> reports;
  std::error_code error;
  if (!std::filesystem::exists(reportsDir(stateDir), error)) return reports;
  for (const auto& entry : std::filesystem::directory_iterator(reportsDir(stateDir), error)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto report = parseJsonObject(text.str());
    if (report) reports.push_back({entry.path(), std::move(*report)});
  }
  if (error) return fail(Error::system("list " + reportsDir(stateDir).string(), error));
  // The names begin with the time, so name order is time order.
  std::sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return reports;
}

}  // namespace velmo::lab
