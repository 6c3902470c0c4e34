/*
 * Checks node definitions and builds the JSON objects that clients get from them.
 * checkNodeDefinition is the gate: the builders read required keys without testing them again, so
 * they must be given definitions that passed it. nodeListEntry and deviceConfigNode share
 * wireForm, which copies named keys one by one, so a key that is not listed there does not reach a
 * client. The order of those copies is the order of keys in the answer, because Json keeps
 * insertion order. nodeUsesAddress works on the stored definition, since it needs a key that the
 * sent forms leave out.
 */
#include "lab/backend/node_catalog.hpp"

#include <array>
#include <boost/asio/ip/address.hpp>
#include <regex>

#include "lab/backend/tunnel_addresses.hpp"

namespace velmo::lab {
namespace {

// The order AmneziaWG documents and configures its keys in. Sending it rather than alphabetical order
// lets a client test see whether the client keeps the order of the answer.
constexpr std::array<std::string_view, 16> amneziaKeyOrder{
    "jc", "jmin", "jmax", "s1", "s2", "s3", "s4", "h1", "h2", "h3", "h4", "i1", "i2", "i3", "i4", "i5"};

enum class Need { required, optional };

// Checks one key of an object; path is only the prefix for the error text, such as "xray.xhttp.".
// A null counts as absent, so after an optional check passes the key may still hold null, and
// callers test the type again before they go into it.
Result<> expectType(const Json& object, std::string_view path, std::string_view key, Json::value_t type,
                    Need need) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (need == Need::optional) return {};
    return fail("node: \"" + std::string(path) + std::string(key) + "\" is missing");
  }
  // The parser stores non-negative integers as unsigned, so 5 and -5 have different types; a
  // request for an integer must accept both. A number like 5.0 is a float and is refused.
  bool matches = it->type() == type || (type == Json::value_t::number_integer && it->is_number_unsigned());
  if (!matches) {
    return fail("node: \"" + std::string(path) + std::string(key) + "\" must be a " +
                std::string(Json(type).type_name()) + ", got " + it->dump());
  }
  return {};
}

// Stops at the first key that fails, so the error names one key even if several are wrong.
Result<> expectStrings(const Json& object, std::string_view path,
                       std::initializer_list<std::string_view> keys, Need need) {
  for (auto key : keys) {
    if (auto checked = expectType(object, path, key, Json::value_t::string, need); !checked) return checked;
  }
  return {};
}

// Integer keys are optional throughout: absent or null passes, and the range of the value is not
// checked.
Result<> expectIntegers(const Json& object, std::string_view path,
                        std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (auto checked = expectType(object, path, key, Json::value_t::number_integer, Need::optional);
        !checked) {
      return checked;
    }
  }
  return {};
}

// Accepts IPv4 and IPv6 text alike. The error_code overload reports bad text without throwing, and
// the string test comes first because get<std::string>() throws on other types.
bool isAddress(const Json& value) {
  if (!value.is_string()) return false;
  boost::system::error_code error;
  boost::asio::ip::make_address(value.get<std::string>(), error);
  return !error;
}

// Guarantees what wireForm and deviceConfigNode rely on later: "params" is an object, and
// "addressBase", if present, holds two strings that parse as addresses.
Result<> checkAmnezia(const Json& amnezia) {
  if (auto checked = expectStrings(amnezia, "amneziawg.", {"endpoint", "publicKey"}, Need::required);
      !checked) {
    return checked;
  }
  if (auto checked = expectIntegers(amnezia, "amneziawg.", {"mtu"}); !checked) return checked;
  if (auto checked = expectType(amnezia, "amneziawg.", "params", Json::value_t::object, Need::required);
      !checked) {
    return checked;
  }
  // Any parameter name is allowed, and only the value's type is checked: fractions, nulls, arrays
  // and nested objects are refused.
  for (const auto& [key, value] : amnezia["params"].items()) {
    if (!value.is_string() && !value.is_number_integer() && !value.is_boolean()) {
      return fail("node: \"amneziawg.params." + key + "\" must be an integer, a string or a boolean");
    }
  }
  if (amnezia.contains("addressBase")) {
    const Json& base = amnezia["addressBase"];
    // value() throws on anything but an object, so is_object() has to be tested first. A missing
    // address falls back to null, which isAddress refuses.
    if (!base.is_object() || !isAddress(base.value("ipv4", Json())) ||
        !isAddress(base.value("ipv6", Json()))) {
      return fail("node: \"amneziawg.addressBase\" must hold an \"ipv4\" and an \"ipv6\" address");
    }
  }
  return {};
}

Result<> checkXray(const Json& xray) {
  if (auto checked =
          expectStrings(xray, "xray.", {"endpoint", "publicKey", "shortId", "sni"}, Need::required);
      !checked) {
    return checked;
  }
  if (auto checked = expectStrings(xray, "xray.", {"flow", "fingerprint"}, Need::optional); !checked)
    return checked;
  if (auto checked = expectType(xray, "xray.", "xhttp", Json::value_t::object, Need::optional); !checked) {
    return checked;
  }
  // The optional check above also lets a null through, so the object test decides whether there is
  // anything to look into.
  if (xray.contains("xhttp") && xray["xhttp"].is_object()) {
    return expectStrings(xray["xhttp"], "xray.xhttp.", {"path"}, Need::optional);
  }
  return {};
}

// Puts the known keys first in the order of amneziaKeyOrder, then the others in the order of the
// definition: "i1", "x", "jc" comes out as "jc", "i1", "x". No parameter is lost.
Json paramsInAmneziaOrder(const Json& params) {
  Json ordered = Json::object();
  for (auto key : amneziaKeyOrder) {
    if (auto it = params.find(key); it != params.end()) ordered[std::string(key)] = *it;
  }
  for (const auto& [key, value] : params.items()) {
    // Keys placed by the first loop are skipped, so only unknown ones are appended here.
    if (!ordered.contains(key)) ordered[key] = value;
  }
  return ordered;
}

// Absent and null keys are both left out of the result, so a client never sees a null for these.
// New keys are appended in the order of the list, not in that of the source.
void copyKeys(const Json& from, Json& to, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (auto it = from.find(key); it != from.end() && !it->is_null()) to[key] = *it;
  }
}

// Builds the part common to both answers. It expects a definition that passed checkNodeDefinition:
// at() throws if "wireguard" or "params" is missing, and get<std::string>() throws if "probeUrl"
// is not a string.
Json wireForm(const Json& definition, bool withPlace, std::string_view backendOrigin) {
  Json node = Json::object();
  copyKeys(definition, node, {"code", "displayName", "countryCode"});
  // Copied between the two other groups rather than after them, so that the place keys keep their
  // position in the answer.
  if (withPlace) copyKeys(definition, node, {"city", "loadPercent"});
  copyKeys(definition, node, {"tier", "spare", "probeUrl", "exitIpv4"});
  if (node.contains("probeUrl") && node["probeUrl"].get<std::string>().starts_with("/")) {
    // The origin is put directly before the path with no slash added, so it should not end in one
    // itself.
    node["probeUrl"] = std::string(backendOrigin) + node["probeUrl"].get<std::string>();
  }
  Json wireguard = Json::object();
  copyKeys(definition.at("wireguard"), wireguard, {"endpoint", "publicKey"});
  node["wireguard"] = std::move(wireguard);
  // The object test also covers an explicit null, which the check accepts; the section is then
  // left out of the answer.
  if (definition.contains("amneziawg") && definition["amneziawg"].is_object()) {
    const Json& source = definition["amneziawg"];
    Json amnezia = Json::object();
    copyKeys(source, amnezia, {"endpoint", "publicKey", "mtu"});
    amnezia["params"] = paramsInAmneziaOrder(source.at("params"));
    node["amneziawg"] = std::move(amnezia);
  }
  if (definition.contains("xray") && definition["xray"].is_object()) {
    const Json& source = definition["xray"];
    Json xray = Json::object();
    copyKeys(source, xray, {"endpoint", "publicKey", "shortId", "sni", "flow", "fingerprint"});
    if (source.contains("xhttp") && source["xhttp"].is_object()) {
      Json xhttp = Json::object();
      // Only "path" is taken over. An "xhttp" object without it is still sent, as an empty object.
      copyKeys(source["xhttp"], xhttp, {"path"});
      xray["xhttp"] = std::move(xhttp);
    }
    node["xray"] = std::move(xray);
  }
  return node;
}

}  // namespace

// Runs the checks from the outside in, so that each nested lookup happens only after its parent is
// known to be an object. The first failure is returned, and unknown keys are not an error.
Result<Json> checkNodeDefinition(const Json& definition) {
  if (!definition.is_object()) return fail("node: a node definition must be a JSON object");
  if (auto checked =
          expectStrings(definition, "", {"code", "displayName", "countryCode", "city"}, Need::required);
      !checked) {
    // The helpers return Result<> while this returns Result<Json>, so the error has to be wrapped
    // anew.
    return fail(checked.error());
  }
  // The code goes into request paths and queries, so keep it to characters that need no escaping.
  static const std::regex codePattern("^[a-z0-9][a-z0-9-]{0,31}$");
  // One letter or digit plus up to 31 further characters makes the limit of 32; a leading "-" does
  // not match. Reading the string cannot throw, since "code" was checked above.
  std::string code = definition["code"].get<std::string>();
  if (!std::regex_match(code, codePattern)) {
    return fail("node: \"code\" must be 1 to 32 of a-z, 0-9 and \"-\", got \"" + code + "\"");
  }
  if (auto checked = expectIntegers(definition, "", {"loadPercent", "tier", "spare"}); !checked) {
    return fail(checked.error());
  }
  if (auto checked = expectStrings(definition, "", {"probeUrl", "exitIpv4"}, Need::optional); !checked) {
    return fail(checked.error());
  }
  if (definition.contains("exitIpv4") && !isAddress(definition["exitIpv4"])) {
    return fail("node: \"exitIpv4\" must be an address, got " + definition["exitIpv4"].dump());
  }
  if (definition.contains("exitAddresses")) {
    const Json& addresses = definition["exitAddresses"];
    if (!addresses.is_array()) return fail("node: \"exitAddresses\" must be an array of addresses");
    for (const Json& address : addresses) {
      if (!isAddress(address)) return fail("node: \"exitAddresses\" holds a non-address " + address.dump());
    }
  }
  if (auto checked = expectType(definition, "", "wireguard", Json::value_t::object, Need::required);
      !checked) {
    return fail(checked.error());
  }
  if (auto checked =
          expectStrings(definition["wireguard"], "wireguard.", {"endpoint", "publicKey"}, Need::required);
      !checked) {
    return fail(checked.error());
  }
  // Both sections are optional and follow the same steps: check the type, then run the section's
  // own check if it is an object. A null section passes without one.
  for (auto [key, check] : {std::pair{"amneziawg", &checkAmnezia}, std::pair{"xray", &checkXray}}) {
    if (auto checked = expectType(definition, "", key, Json::value_t::object, Need::optional); !checked) {
      return fail(checked.error());
    }
    if (definition.contains(key) && definition[key].is_object()) {
      if (auto checked = check(definition[key]); !checked) return fail(checked.error());
    }
  }
  // The definition is returned unchanged, with lab-only and unknown keys still in it; the sent
  // forms do the filtering.
  return definition;
}

Json nodeListEntry(const Json& definition, std::string_view backendOrigin) {
  return wireForm(definition, true, backendOrigin);
}

Json deviceConfigNode(const Json& definition, int64_t deviceHost, std::string_view backendOrigin) {
  Json node = wireForm(definition, false, backendOrigin);
  // The base is read from the definition because wireForm has already left it out of node.
  const Json* base = nullptr;
  // contains() returns false on a null value, so a definition with "amneziawg" set to null is
  // handled here too.
  if (definition.contains("amneziawg") && definition["amneziawg"].contains("addressBase")) {
    base = &definition["amneziawg"]["addressBase"];
  }
  if (base && node.contains("amneziawg")) {
    Json addresses = Json::object();
    // Adds the device's host number to the node's base address. If ipv4Plus or ipv6Plus gives no
    // result, that key is left out and the other one is still sent.
    if (auto v4 = ipv4Plus((*base)["ipv4"].get<std::string>(), deviceHost)) addresses["ipv4"] = *v4;
    if (auto v6 = ipv6Plus((*base)["ipv6"].get<std::string>(), deviceHost)) addresses["ipv6"] = *v6;
    // "addresses" leads, as the plain device object has it.
    Json amnezia = Json::object();
    amnezia["addresses"] = std::move(addresses);
    // Json keeps insertion order and cannot put a key in front, so the section is rebuilt with the
    // existing keys after the new one.
    for (auto& [key, value] : node["amneziawg"].items()) amnezia[key] = value;
    node["amneziawg"] = std::move(amnezia);
  }
  return node;
}

// Both sides go through plainAddress before they are compared, so the match is on the form it
// returns and not on the text as written. The type tests let null or absent keys count as no
// match.
bool nodeUsesAddress(const Json& definition, std::string_view address) {
  std::string seen = plainAddress(address);
  if (auto it = definition.find("exitIpv4"); it != definition.end() && it->is_string()) {
    if (plainAddress(it->get<std::string>()) == seen) return true;
  }
  if (auto it = definition.find("exitAddresses"); it != definition.end() && it->is_array()) {
    for (const Json& entry : *it) {
      if (entry.is_string() && plainAddress(entry.get<std::string>()) == seen) return true;
    }
  }
  return false;
}

}  // namespace velmo::lab
