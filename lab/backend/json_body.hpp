#pragma once
// Reading JSON from outside: request bodies and node files.

#include <nlohmann/json.hpp>

#include <string_view>

#include "common/result.hpp"

namespace velmo::lab {

// Insertion-ordered, so node parameters keep the order of their definition and answers read in a
// stable order.
using Json = nlohmann::ordered_json;

inline constexpr size_t maxJsonDepth = 64;

// The text as a JSON object. Fails on malformed JSON, invalid UTF-8, nesting deeper than maxJsonDepth
// (checked before parsing, so hostile input cannot exhaust the stack) and any value that is not an object.
[[nodiscard]] Result<Json> parseJsonObject(std::string_view text);

// JSON text of a value; invalid UTF-8 in strings is replaced rather than thrown on.
[[nodiscard]] std::string toJsonText(const Json& value, int indent = -1);

}  // namespace velmo::lab
