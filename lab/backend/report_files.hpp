#pragma once
// Problem reports as files: reports/<UTC time>-<id>.json in the state directory.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "lab/backend/json_body.hpp"

namespace velmo::lab {

// Written to a temporary name and renamed, so a reader never sees half a report.
[[nodiscard]] Result<> writeReport(const std::filesystem::path& stateDir, int64_t now, const std::string& id,
                                   const Json& report);

struct ReportFile {
  std::filesystem::path path;
  Json report;
};
// Every report, oldest first; files that are not readable JSON are skipped.
[[nodiscard]] Result<std::vector<ReportFile>> readReports(const std::filesystem::path& stateDir);

}  // namespace velmo::lab
