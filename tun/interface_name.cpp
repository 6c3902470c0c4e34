/*
 * Checks interface names byte by byte and reports the first rule broken, with the name escaped by
 * quoted() so that control bytes in it cannot garble the message.
 */
#include "tun/interface_name.hpp"

#include <cstdio>

namespace velmo::tun {

namespace {
constexpr size_t kMaxLinuxNameBytes = 15;  // IFNAMSIZ less the terminating zero

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes; as
    // unsigned they are copied unchanged.
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[5];
      // A newline becomes \x0a: four characters and the terminating zero.
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

Result<> validateLinuxInterfaceName(std::string_view name) {
  auto bad = [&](std::string_view reason) {
    return fail("interface name " + quoted(name) + ": " + std::string(reason));
  };
  if (name.empty()) return bad("empty");
  // The limit counts bytes, so eight two-byte UTF-8 characters are already too long.
  if (name.size() > kMaxLinuxNameBytes) return bad("longer than 15 bytes");
  if (name == "." || name == "..") return bad("reserved");
  for (char c : name) {
    if (c == '/') return bad("contains \"/\"");
    if (c == ':') return bad("contains \":\"");
    if (c == '\0') return bad("contains a zero byte");
    if (isBlank(c)) return bad("contains white space");
  }
  return {};
}

}  // namespace velmo::tun
