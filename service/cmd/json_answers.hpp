#pragma once
// The JSON documents the control API answers with: keys in a fixed order, one line break at the end, and
// <, > and & escaped so that no answer can be read as markup.
#include <string>
#include <string_view>

#include "service/cmd/status.hpp"

namespace velmo::cmd {

[[nodiscard]] std::string encodeStatus(const Status& status);
[[nodiscard]] std::string encodeVersion(std::string_view version);

// `text` as a JSON string literal, quotes included.
[[nodiscard]] std::string jsonString(std::string_view text);

}  // namespace velmo::cmd
