/*
 * Sorts the arguments into a map from option name to its values in the order given, and a list of
 * positional words. Parsing stops at the first bad option; the accessors then read the map without
 * changing it, and differ in how they treat an absent, empty or repeated option.
 */
#include "lab/backend/command_options.hpp"

#include <charconv>

namespace velmo::lab {

Result<CommandOptions> CommandOptions::parse(const std::vector<std::string>& args,
                                             const std::set<std::string>& valued,
                                             const std::set<std::string>& flags) {
  CommandOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) {
      options._positional.push_back(arg);
      continue;
    }
    size_t equals = arg.find('=');
    // For "--state=/tmp/x" the equals sign is at 7, so 5 characters from position 2 give "state".
    std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    // A flag written with a value, such as "--quiet=1", fails this test and ends as an unknown
    // option unless the name is also in valued.
    if (flags.contains(name) && equals == std::string::npos) {
      // The empty string is a marker that makes has() true.
      options._values[name].push_back("");
    } else if (valued.contains(name)) {
      if (equals != std::string::npos) {
        options._values[name].push_back(arg.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, so "--state --init" sets state to
        // "--init".
        options._values[name].push_back(args[++i]);
      } else {
        return fail("option --" + name + " needs a value");
      }
    } else {
      return fail("unknown option " + arg);
    }
  }
  return options;
}

std::optional<std::string> CommandOptions::value(const std::string& name) const {
  auto it = _values.find(name);
  if (it == _values.end() || it->second.empty()) return std::nullopt;
  // The last occurrence wins when an option is repeated.
  return it->second.back();
}

std::vector<std::string> CommandOptions::values(const std::string& name) const {
  auto it = _values.find(name);
  return it == _values.end() ? std::vector<std::string>() : it->second;
}

Result<std::string> CommandOptions::required(const std::string& name) const {
  auto found = value(name);
  if (!found || found->empty()) return fail("option --" + name + " is required");
  return *found;
}

Result<std::optional<int64_t>> CommandOptions::integer(const std::string& name) const {
  auto found = value(name);
  if (!found) return std::optional<int64_t>();
  int64_t number = 0;
  auto [end, error] = std::from_chars(found->data(), found->data() + found->size(), number);
  // Checking the end position refuses "12x", which from_chars would read as 12. Negative numbers
  // parse, so they need their own test.
  if (error != std::errc() || end != found->data() + found->size() || number < 0) {
    return fail("option --" + name + " needs a non-negative integer, got \"" + *found + "\"");
  }
  return std::optional<int64_t>(number);
}

}  // namespace velmo::lab
