#include "service/firewall/wfp_error_windows.hpp"

#include <string>
#include <string_view>

#include "common/win32_error.hpp"

namespace velmo::firewall::wfp {

Error firewallError(DWORD code, std::source_location where) {
  std::string_view file = where.file_name();
  if (const auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  const std::string location =
      file.empty() ? "unknown location" : std::string(file) + ":" + std::to_string(where.line());
  return Error("Firewall error at " + location + ": " + win32Message(code));
}

}  // namespace velmo::firewall::wfp
