#pragma once
#include <string>
#include <string_view>

namespace velmo::firewall {

// `text` in double quotes with quotes, backslashes and control bytes escaped, so bad input shows in an
// error message exactly as it came.
[[nodiscard]] inline std::string quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace velmo::firewall
