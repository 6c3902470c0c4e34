/*
 * Builds the JSON answers by appending to one string. The encoders feed an ObjectWriter in the
 * order the keys must appear, and it passes each key and text value through jsonString, so
 * escaping happens in one place.
 */
#include "service/cmd/json_answers.hpp"

#include <cstdint>

namespace velmo::cmd {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned value) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

class ObjectWriter {
 public:
  ObjectWriter() { _out = "{"; }

  void text(std::string_view key, std::string_view value) {
    name(key);
    _out += jsonString(value);
  }
  void textUnlessEmpty(std::string_view key, std::string_view value) {
    if (!value.empty()) text(key, value);
  }
  void number(std::string_view key, int64_t value) {
    name(key);
    _out += std::to_string(value);
  }
  // Callable only on an rvalue, because it moves the buffer out and leaves the writer spent.
  std::string finish() && {
    _out += "}\n";
    return std::move(_out);
  }

 private:
  void name(std::string_view key) {
    // A size above 1 means a member already follows the opening brace, so a comma is due.
    if (_out.size() > 1) _out += ',';
    _out += jsonString(key);
    _out += ':';
  }
  std::string _out;
};

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and fall into the
    // control-character branch below without this cast.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '<':
      case '>':
      case '&':
        appendUnicodeEscape(out, c);
        break;
      default:
        if (c < 0x20) {
          // The two separators are E2 80 A8 and E2 80 A9, so masking the last bit matches both and
          // that bit then picks 0x2028 or 0x2029. A sequence cut off by the end of the text is
          // copied byte by byte.
          appendUnicodeEscape(out, c);
        } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) & 0xfe) == 0xa8) {
          // U+2028 and U+2029 end a line in JavaScript.
          appendUnicodeEscape(out, 0x2028u + (static_cast<unsigned char>(text[i + 2]) & 1u));
          // Skips the two continuation bytes; the loop's own increment passes the lead byte.
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string encodeStatus(const Status& status) {
  ObjectWriter json;
  json.text("stage", status.stage);
  json.textUnlessEmpty("transport", status.transport);
  json.textUnlessEmpty("nodeCode", status.nodeCode);
  json.textUnlessEmpty("error", status.error);
  // Counters are written even when zero, unlike the empty texts above, whose keys are left out.
  json.number("bytesIn", status.bytesIn);
  json.number("bytesOut", status.bytesOut);
  json.number("lastHandshake", status.lastHandshake);
  return std::move(json).finish();
}

std::string encodeVersion(std::string_view version) {
  ObjectWriter json;
  json.text("version", version);
  return std::move(json).finish();
}

}  // namespace velmo::cmd
