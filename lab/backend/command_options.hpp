#pragma once
// "--name value" and "--name=value" options plus positional words, as the commands take them.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace velmo::lab {

class CommandOptions {
 public:
  // flags: options without a value; valued: options that take one (repeatable).
  [[nodiscard]] static Result<CommandOptions> parse(const std::vector<std::string>& args,
                                                    const std::set<std::string>& valued,
                                                    const std::set<std::string>& flags);

  [[nodiscard]] bool has(const std::string& name) const { return _values.contains(name); }
  [[nodiscard]] std::optional<std::string> value(const std::string& name) const;
  [[nodiscard]] std::vector<std::string> values(const std::string& name) const;
  [[nodiscard]] Result<std::string> required(const std::string& name) const;
  [[nodiscard]] Result<std::optional<int64_t>> integer(const std::string& name) const;
  [[nodiscard]] const std::vector<std::string>& positional() const { return _positional; }

 private:
  std::map<std::string, std::vector<std::string>> _values;
  std::vector<std::string> _positional;
};

}  // namespace velmo::lab
