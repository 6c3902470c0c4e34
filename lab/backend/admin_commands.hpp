#pragma once
// The admin commands, each working directly on the store (see README.md for why that is enough for a
// running server to see the change).

#include <iosfwd>
#include <set>
#include <string>

#include "common/result.hpp"
#include "lab/backend/command_options.hpp"
#include "lab/backend/store.hpp"

namespace velmo::lab {

struct AdminCommand {
  const char* name;
  const char* usage;
  std::set<std::string> valued;
  std::set<std::string> flags;
  Result<> (*run)(const CommandOptions& options, Store& store, std::ostream& out);
  // Checks the options before the state is opened; a failure is a usage error.
  Result<> (*check)(const CommandOptions& options) = nullptr;
};

[[nodiscard]] const std::vector<AdminCommand>& adminCommands();

// Checks and stores nodes from a JSON text: one node object, an array of them, or {"nodes": [...]}.
[[nodiscard]] Result<int> addNodesFromText(Store& store, const std::string& text);

// Stores a numeric setting after checking its name and range.
[[nodiscard]] Result<> changeSetting(Store& store, const std::string& name, int64_t value);

}  // namespace velmo::lab
