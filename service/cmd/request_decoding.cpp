#include "service/cmd/request_decoding.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <variant>

namespace velmo::cmd {
namespace {

using Json = nlohmann::json;

// Where a key's value goes: a text field or a whole-number field.
template <typename Request>
using FieldTarget = std::variant<std::string Request::*, int64_t Request::*>;

template <typename Request>
struct Field {
  std::string_view name;
  FieldTarget<Request> target;
};

constexpr Field<WgRequest> kWgFields[] = {
    {"privateKey", &WgRequest::privateKey},
    {"peerPublicKey", &WgRequest::peerPublicKey},
    {"presharedKey", &WgRequest::presharedKey},
    {"endpoint", &WgRequest::endpoint},
    {"addressV4", &WgRequest::addressV4},
    {"addressV6", &WgRequest::addressV6},
    {"dns", &WgRequest::dns},
    {"mtu", &WgRequest::mtu},
    {"nodeCode", &WgRequest::nodeCode},
    {"obfuscation", &WgRequest::obfuscation},
};

constexpr Field<XrayRequest> kXrayFields[] = {
    {"uuid", &XrayRequest::uuid},
    {"endpoint", &XrayRequest::endpoint},
    {"publicKey", &XrayRequest::publicKey},
    {"shortId", &XrayRequest::shortId},
    {"sni", &XrayRequest::sni},
    {"flow", &XrayRequest::flow},
    {"fingerprint", &XrayRequest::fingerprint},
    {"nodeCode", &XrayRequest::nodeCode},
    {"network", &XrayRequest::network},
    {"xhttpPath", &XrayRequest::xhttpPath},
    {"probeUrl", &XrayRequest::probeUrl},
};

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// SAX events of one JSON value into a request. Returning false stops the parser: the body has failed.
template <typename Request>
class RequestReader {
 public:
  explicit RequestReader(std::span<const Field<Request>> fields) : _fields(fields) {}

  Request request;
  bool typeMismatch = false;

  bool null() {
    _pending = nullptr;  // leaves the field as it is
    return true;
  }
  bool boolean(bool) { return scalarOfWrongType(); }
  bool number_integer(int64_t value) { return wholeNumber(value); }
  bool number_unsigned(uint64_t value) {
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return scalarOfWrongType();
    return wholeNumber(static_cast<int64_t>(value));
  }
  bool number_float(double, const std::string&) { return scalarOfWrongType(); }
  bool string(std::string& value) {
    if (_depth == 0) return mismatch();
    if (_depth == 1 && _pending) {
      auto* text = std::get_if<std::string Request::*>(&_pending->target);
      if (!text) return mismatch();
      request.*(*text) = std::move(value);
    }
    _pending = nullptr;
    return true;
  }
  bool binary(Json::binary_t&) { return mismatch(); }
  bool start_object(size_t) { return openContainer(/*isObject=*/true); }
  bool end_object() { return closeContainer(); }
  bool start_array(size_t) { return openContainer(/*isObject=*/false); }
  bool end_array() { return closeContainer(); }
  bool key(std::string& name) {
    if (_depth != 1) return true;
    _pending = nullptr;
    for (const auto& field : _fields) {
      if (equalFoldAscii(field.name, name)) _pending = &field;
    }
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool mismatch() {
    typeMismatch = true;
    return false;
  }
  // A value that is neither null nor a container, of a type no field can hold.
  bool scalarOfWrongType() {
    if (_depth == 0 || (_depth == 1 && _pending)) return mismatch();
    return true;
  }
  bool wholeNumber(int64_t value) {
    if (_depth == 0) return mismatch();
    if (_depth == 1 && _pending) {
      auto* number = std::get_if<int64_t Request::*>(&_pending->target);
      if (!number) return mismatch();
      request.*(*number) = value;
    }
    _pending = nullptr;
    return true;
  }
  bool openContainer(bool isObject) {
    if (_depth == 0 && !isObject) return mismatch();
    if (_depth == 1 && _pending) return mismatch();
    ++_depth;
    return true;
  }
  bool closeContainer() {
    --_depth;
    _pending = nullptr;
    return true;
  }

  std::span<const Field<Request>> _fields;
  int _depth = 0;
  const Field<Request>* _pending = nullptr;  // the field the next value at depth 1 goes to
};

template <typename Request>
Result<Request> decode(std::string_view body, std::span<const Field<Request>> fields) {
  // Only the first kBodyLimit bytes are read; a value still open there fails as cut JSON does.
  body = body.substr(0, kBodyLimit);
  // The parser would skip a byte order mark, which is not JSON.
  if (body.starts_with("\xEF\xBB\xBF")) return fail("invalid JSON: byte order mark");
  RequestReader<Request> reader(fields);
  // Not strict: text after the first value is not examined.
  if (!Json::sax_parse(body.begin(), body.end(), &reader, nlohmann::json::input_format_t::json,
                       /*strict=*/false)) {
    return fail(reader.typeMismatch ? "JSON value of the wrong type" : "invalid JSON");
  }
  return std::move(reader.request);
}

}  // namespace

Result<WgRequest> decodeWgRequest(std::string_view body) { return decode<WgRequest>(body, kWgFields); }

Result<XrayRequest> decodeXrayRequest(std::string_view body) {
  return decode<XrayRequest>(body, kXrayFields);
}

}  // namespace velmo::cmd
