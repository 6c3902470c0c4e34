#pragma once
// The velmo-lab-backend command line: "serve" and the admin commands, all on one state directory.

#include <iosfwd>
#include <string>
#include <vector>

namespace velmo::lab {

// Exit status: 0 done, 1 failed (message on err), 2 usage error. "serve" returns only when stopped.
[[nodiscard]] int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace velmo::lab
