/*
 * Chooses the data folder from the platform's two parts; an unset variable counts as empty.
 */
#include "service/cmd/data_dir.hpp"

#include <string>

namespace velmo::cmd {

std::filesystem::path dataDir() {
  auto programData = programDataVariable();
  if (programData.empty()) return defaultDataDir();
  return programData / std::string(kDataFolderName);
}

}  // namespace velmo::cmd
