#pragma once
// JSON values that keep the order of object members as they were sent, a strict parser for backend
// answers and a writer for request bodies. QJsonObject sorts its keys, which loses the order the
// AmneziaWG parameters are sent in and the key order of our request bodies.

#include <QByteArray>
#include <QString>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace velmo::client {

class JsonValue;

// A JSON number together with how it was written: `integral` is true when the text had neither a
// fraction nor an exponent; `integer` holds its exact value when it also fits 64 bits.
struct JsonNumber {
  double value = 0;
  bool integral = false;
  std::optional<qint64> integer;
};

using JsonArray = std::vector<JsonValue>;

class JsonObject {
 public:
  using Member = std::pair<QString, JsonValue>;

  JsonObject();
  JsonObject(std::initializer_list<Member> members);

  // The value under `key`, or null when absent. With repeated keys the last one wins, as in most readers.
  [[nodiscard]] const JsonValue* find(QStringView key) const;
  [[nodiscard]] const std::vector<Member>& members() const;
  [[nodiscard]] bool isEmpty() const;
  void insert(QString key, JsonValue value);

 private:
  std::shared_ptr<std::vector<Member>> _members;
};

class JsonValue {
 public:
  enum class Type { null, boolean, number, string, array, object };

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool value) : _value(value) {}
  JsonValue(int value) : JsonValue(static_cast<qint64>(value)) {}
  JsonValue(qint64 value) : _value(JsonNumber{static_cast<double>(value), true, value}) {}
  JsonValue(JsonNumber value) : _value(value) {}
  JsonValue(QString value) : _value(std::move(value)) {}
  JsonValue(const char* value) : _value(QString::fromUtf8(value)) {}
  JsonValue(JsonArray value) : _value(std::make_shared<const JsonArray>(std::move(value))) {}
  JsonValue(JsonObject value) : _value(std::move(value)) {}

  [[nodiscard]] Type type() const { return static_cast<Type>(_value.index()); }
  [[nodiscard]] bool isNull() const { return type() == Type::null; }
  [[nodiscard]] const bool* asBool() const { return std::get_if<bool>(&_value); }
  [[nodiscard]] const JsonNumber* asNumber() const { return std::get_if<JsonNumber>(&_value); }
  [[nodiscard]] const QString* asString() const { return std::get_if<QString>(&_value); }
  [[nodiscard]] const JsonArray* asArray() const;
  [[nodiscard]] const JsonObject* asObject() const { return std::get_if<JsonObject>(&_value); }

 private:
  std::variant<std::monostate, bool, JsonNumber, QString, std::shared_ptr<const JsonArray>, JsonObject>
      _value;
};

// Name of a JSON type for error texts ("string", "null", ...).
[[nodiscard]] QString jsonTypeName(JsonValue::Type type);

// Parses one JSON document (RFC 8259, UTF-8 only, nesting at most `maxDepth` deep).
// Throws FormatException naming the byte offset of the first problem.
[[nodiscard]] JsonValue parseJson(const QByteArray& text, int maxDepth = 64);
// Parses a document that must be an object.
[[nodiscard]] JsonObject parseJsonObject(const QByteArray& text);

// Compact JSON text in UTF-8, object members in their order.
[[nodiscard]] QByteArray toJson(const JsonValue& value);

}  // namespace velmo::client
