/*
 * Reads JSON text into values and writes values back as compact JSON. Parser goes through the
 * bytes once by recursive descent and throws a FormatException at the first error, usually naming
 * the byte it had reached. Objects keep their members in order of arrival, duplicates included,
 * and copies of an object share one member list until one of them is changed. Numbers keep an
 * exact 64-bit integer beside the double where the text allows it, and the writer prefers that
 * integer.
 */
#include "client/lib/core/api/json.hpp"

#include <QLocale>
#include <QStringDecoder>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "client/lib/core/api/api_errors.hpp"

namespace velmo::client {

// An empty object gets a list of its own too, so the other methods can use _members without a null
// check.
JsonObject::JsonObject() : _members(std::make_shared<std::vector<Member>>()) {}

JsonObject::JsonObject(std::initializer_list<Member> members)
    : _members(std::make_shared<std::vector<Member>>(members)) {}

// Searches from the back so that the last duplicate wins: in {"a":1,"a":2}, "a" gives 2. The
// pointer leads into the member list, and a later insert() may make it invalid.
const JsonValue* JsonObject::find(QStringView key) const {
  for (auto it = _members->rbegin(); it != _members->rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

const std::vector<JsonObject::Member>& JsonObject::members() const { return *_members; }

bool JsonObject::isEmpty() const { return _members->empty(); }

// Appends without looking for the key. An earlier entry of the same name stays in the list and is
// still written by toJson(), though find() no longer reaches it.
void JsonObject::insert(QString key, JsonValue value) {
  // Copies share their members; detach before the first change so values stay immutable for others.
  if (_members.use_count() > 1) _members = std::make_shared<std::vector<Member>>(*_members);
  _members->emplace_back(std::move(key), std::move(value));
}

// Null for a value of another type; otherwise the pointer lasts only as long as some value still
// shares the array.
const JsonArray* JsonValue::asArray() const {
  const auto* array = std::get_if<std::shared_ptr<const JsonArray>>(&_value);
  return array ? array->get() : nullptr;
}

QString jsonTypeName(JsonValue::Type type) {
  switch (type) {
    case JsonValue::Type::null:
      return QStringLiteral("null");
    case JsonValue::Type::boolean:
      return QStringLiteral("boolean");
    case JsonValue::Type::number:
      return QStringLiteral("number");
    case JsonValue::Type::string:
      return QStringLiteral("string");
    case JsonValue::Type::array:
      return QStringLiteral("array");
    case JsonValue::Type::object:
      return QStringLiteral("object");
  }
  // Reached only for a number outside the enum, since every enumerator returns above.
  return QStringLiteral("unknown");
}

namespace {

// Each parse method starts with _pos on the first byte of its value and leaves it just behind the
// last. _text is a reference, so the bytes must outlive the parser.
class Parser {
 public:
  Parser(const QByteArray& text, int maxDepth) : _text(text), _maxDepth(maxDepth) {}

  JsonValue document() {
    skipSpace();
    JsonValue value = parseValue(0);
    skipSpace();
    // The text must hold exactly one value; "1 2" fails at the 2.
    if (_pos != _text.size()) fail(QStringLiteral("unexpected text after the document"));
    return value;
  }

 private:
  [[noreturn]] void fail(const QString& what) const {
    throw FormatException(QStringLiteral("invalid JSON at byte %1: %2").arg(_pos).arg(what));
  }

  bool atEnd() const { return _pos >= _text.size(); }
  // The zero byte at the end matches none of the characters the grammar looks for, so callers can
  // compare without a bounds check of their own. A zero byte can also stand in the text, so only
  // atEnd() tells the end.
  char peek() const { return atEnd() ? '\0' : _text[_pos]; }

  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++_pos;
  }

  // Stops on the first wrong byte, so "trux" is reported at byte 3. In "truex" the word itself
  // passes and the caller refuses the x.
  void expectWord(const char* word) {
    for (const char* c = word; *c; ++c, ++_pos) {
      if (peek() != *c) fail(QStringLiteral("unknown literal"));
    }
  }

  // depth counts the arrays and objects around this value. With a limit of 2, [[1]] passes and
  // [[[1]]] fails as the third bracket opens.
  JsonValue parseValue(int depth) {
    if (atEnd()) fail(QStringLiteral("unexpected end of text"));
    switch (peek()) {
      case '{':
        return parseObject(depth + 1);
      case '[':
        return parseArray(depth + 1);
      case '"':
        return parseString();
      case 't':
        expectWord("true");
        return true;
      case 'f':
        expectWord("false");
        return false;
      case 'n':
        expectWord("null");
        return nullptr;
      default:
        return parseNumber();
    }
  }

  // Each level is a level of recursion, so this limit also bounds the stack that a deeply nested
  // text can use.
  void enter(int depth) const {
    if (depth > _maxDepth) fail(QStringLiteral("nested deeper than %1 levels").arg(_maxDepth));
  }

  JsonValue parseObject(int depth) {
    enter(depth);
    ++_pos;
    JsonObject object;
    skipSpace();
    if (peek() == '}') {
      ++_pos;
      return object;
    }
    while (true) {
      skipSpace();
      // Also refuses a trailing comma: after the comma in {"a":1,} a name must follow.
      if (peek() != '"') fail(QStringLiteral("expected a member name"));
      QString key = parseString();
      skipSpace();
      if (peek() != ':') fail(QStringLiteral("expected ':'"));
      ++_pos;
      skipSpace();
      JsonValue value = parseValue(depth);
      object.insert(std::move(key), std::move(value));
      skipSpace();
      if (peek() == ',') {
        ++_pos;
        continue;
      }
      if (peek() == '}') {
        ++_pos;
        return object;
      }
      fail(QStringLiteral("expected ',' or '}'"));
    }
  }

  JsonValue parseArray(int depth) {
    enter(depth);
    ++_pos;
    JsonArray array;
    skipSpace();
    if (peek() == ']') {
      ++_pos;
      return array;
    }
    while (true) {
      skipSpace();
      // After a comma a value must follow, so in [1,] the closing bracket reaches parseNumber()
      // and is refused there.
      array.push_back(parseValue(depth));
      skipSpace();
      if (peek() == ',') {
        ++_pos;
        continue;
      }
      if (peek() == ']') {
        ++_pos;
        return array;
      }
      fail(QStringLiteral("expected ',' or ']'"));
    }
  }

  // The first digit is the highest: 00e9 gives 0xe9, which is 233. If the text ends early, peek()
  // gives a zero byte and the escape is refused.
  unsigned hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i, ++_pos) {
      const char c = peek();
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= unsigned(c - 'A' + 10);
      else
        fail(QStringLiteral("bad \\u escape"));
    }
    return value;
  }

  // Plain bytes are collected as a run and decoded together when a quote or backslash ends it.
  // Neither byte occurs inside a multi-byte UTF-8 sequence, so a run never cuts a character in
  // two.
  QString parseString() {
    ++_pos;  // opening quote
    QString out;
    qsizetype runStart = _pos;
    auto flushRun = [&] {
      if (_pos > runStart) out += decodeUtf8(runStart, _pos);
    };
    while (true) {
      if (atEnd()) fail(QStringLiteral("unterminated string"));
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        flushRun();
        ++_pos;
        return out;
      }
      if (c < 0x20) fail(QStringLiteral("control character in string"));
      if (c != '\\') {
        ++_pos;
        continue;
      }
      flushRun();
      ++_pos;
      const char e = peek();
      ++_pos;
      switch (e) {
        case '"':
          out += u'"';
          break;
        case '\\':
          out += u'\\';
          break;
        case '/':
          out += u'/';
          break;
        case 'b':
          out += u'\b';
          break;
        case 'f':
          out += u'\f';
          break;
        case 'n':
          out += u'\n';
          break;
        case 'r':
          out += u'\r';
          break;
        case 't':
          out += u'\t';
          break;
        case 'u':
          // Adds one UTF-16 unit. A character outside the basic plane comes as two escapes in a
          // row, and their units form a surrogate pair in the QString.
          out += QChar(static_cast<char16_t>(hex4()));
          break;
        default:
          // Steps back so that the error names the byte of the unknown escape and not the one
          // after it.
          --_pos;
          fail(QStringLiteral("bad escape"));
      }
      runStart = _pos;
    }
  }

  // Stateless makes a sequence that is cut off at the end of the run an error instead of leaving
  // it pending. The error names the start of the run, not the exact bad byte.
  QString decodeUtf8(qsizetype from, qsizetype to) const {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(_text).sliced(from, to - from));
    if (decoder.hasError()) {
      throw FormatException(QStringLiteral("invalid JSON at byte %1: invalid UTF-8 in string").arg(from));
    }
    return text;
  }

  // Checks the grammar by hand first, since from_chars alone would accept more than JSON allows.
  // After a leading 0 no further digit is taken, so "01" leaves the 1 to the caller, which refuses
  // it.
  JsonValue parseNumber() {
    const qsizetype start = _pos;
    bool integral = true;
    if (peek() == '-') ++_pos;
    if (peek() == '0') {
      ++_pos;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++_pos;
    } else {
      fail(QStringLiteral("unexpected character"));
    }
    if (peek() == '.') {
      integral = false;
      ++_pos;
      if (!(peek() >= '0' && peek() <= '9')) fail(QStringLiteral("digit expected after '.'"));
      while (peek() >= '0' && peek() <= '9') ++_pos;
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      ++_pos;
      if (peek() == '+' || peek() == '-') ++_pos;
      if (!(peek() >= '0' && peek() <= '9')) fail(QStringLiteral("digit expected in exponent"));
      while (peek() >= '0' && peek() <= '9') ++_pos;
    }
    const char* first = _text.constData() + start;
    const char* last = _text.constData() + _pos;
    JsonNumber number;
    number.integral = integral;
    // from_chars leaves the value untouched when it is out of range, so it is set here: 1e400
    // becomes infinity, -1e400 minus infinity and 1e-400 becomes 0.
    if (std::from_chars(first, last, number.value).ec == std::errc::result_out_of_range) {
      // Too large or too small for a double: keep the sign and magnitude class so readers can refuse it.
      const bool negative = *first == '-';
      const char* exponent = std::find_if(first, last, [](char c) { return c == 'e' || c == 'E'; });
      const bool tiny = exponent != last && exponent + 1 != last && exponent[1] == '-';
      number.value = tiny ? 0.0 : (negative ? -HUGE_VAL : HUGE_VAL);
    }
    // A double can't hold every 64-bit integer: 9007199254740993 would become 9007199254740992.
    // Numbers with a fraction or exponent, such as 1.0, and integers beyond 64 bits get no exact
    // integer and keep only the double.
    if (integral) {
      qint64 exact = 0;
      const auto [end, error] = std::from_chars(first, last, exact);
      if (error == std::errc() && end == last) number.integer = exact;
    }
    return number;
  }

  const QByteArray& _text;
  const int _maxDepth;
  qsizetype _pos = 0;
};

// Escapes just the quote, the backslash and control characters below 0x20; everything else goes
// out as UTF-8.
void writeString(QByteArray& out, QStringView text) {
  out += '"';
  // Runs without escapes are converted as a whole so surrogate pairs become one UTF-8 sequence.
  qsizetype runStart = 0;
  auto flushRun = [&](qsizetype end) {
    if (end > runStart) out += text.sliced(runStart, end - runStart).toUtf8();
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c != u'"' && c != u'\\' && c >= 0x20) continue;
    flushRun(i);
    runStart = i + 1;
    switch (c) {
      case u'"':
        out += "\\\"";
        break;
      case u'\\':
        out += "\\\\";
        break;
      case u'\n':
        out += "\\n";
        break;
      case u'\r':
        out += "\\r";
        break;
      case u'\t':
        out += "\\t";
        break;
      default:
        out += QByteArray("\\u00") + QByteArray::number(c, 16).rightJustified(2, '0');
    }
  }
  flushRun(text.size());
  out += '"';
}

// Calls itself for nested values and adds no spaces or line breaks. The dereferences rely on
// type() having chosen the matching case.
void write(QByteArray& out, const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::Type::null:
      out += "null";
      return;
    case JsonValue::Type::boolean:
      out += *value.asBool() ? "true" : "false";
      return;
    case JsonValue::Type::number: {
      const JsonNumber& n = *value.asNumber();
      if (n.integer) {
        out += QByteArray::number(*n.integer);
      } else if (std::isfinite(n.value)) {
        // The shortest text that reads back as the same double, so 0.1 stays 0.1.
        out += QByteArray::number(n.value, 'g', QLocale::FloatingPointShortest);
      } else {
        // JSON has no infinity or NaN, so a number read from 1e400 is written as null.
        out += "null";
      }
      return;
    }
    case JsonValue::Type::string:
      writeString(out, *value.asString());
      return;
    case JsonValue::Type::array: {
      out += '[';
      bool first = true;
      for (const JsonValue& element : *value.asArray()) {
        if (!first) out += ',';
        first = false;
        write(out, element);
      }
      out += ']';
      return;
    }
    case JsonValue::Type::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.asObject()->members()) {
        if (!first) out += ',';
        first = false;
        writeString(out, key);
        out += ':';
        write(out, member);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

JsonValue parseJson(const QByteArray& text, int maxDepth) { return Parser(text, maxDepth).document(); }

// The returned object shares the member list with the local value and so keeps it alive after the
// return. A valid text of another type fails as well: [1] gives "expected a JSON object, got
// array".
JsonObject parseJsonObject(const QByteArray& text) {
  JsonValue value = parseJson(text);
  if (const JsonObject* object = value.asObject()) return *object;
  throw FormatException(QStringLiteral("expected a JSON object, got %1").arg(jsonTypeName(value.type())));
}

QByteArray toJson(const JsonValue& value) {
  QByteArray out;
  write(out, value);
  return out;
}

}  // namespace velmo::client
