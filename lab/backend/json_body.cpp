/*
 * Parses outside text into a JSON object and writes JSON values back as text. A bracket scan runs
 * before the parser, so the parser only sees text of bounded nesting.
 */
#include "lab/backend/json_body.hpp"

namespace velmo::lab {
namespace {

// Counts open brackets outside strings without parsing: 64 nested levels pass, the 65th returns
// true. Malformed text may pass here, since the parser rejects it later.
bool nestsTooDeep(std::string_view text) {
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > maxJsonDepth) return true;
    } else if ((c == '}' || c == ']') && depth > 0) {
      // The depth > 0 guard matters because the counter is unsigned: a stray closing bracket would
      // wrap it to a huge value.
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<Json> parseJsonObject(std::string_view text) {
  if (nestsTooDeep(text)) return fail("JSON nested deeper than " + std::to_string(maxJsonDepth) + " levels");
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("malformed JSON");
  if (!value.is_object()) return fail("JSON value is not an object");
  return value;
}

std::string toJsonText(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velmo::lab
