/*
 * Builds a NodeConfig from JSON text or from pairs of flag and value by reducing both to the same
 * step: one key with one text value, handed to apply. A table maps flags to JSON keys, so both
 * sources share their parsing and checks. Input is laid over the defaults in order: a later scalar
 * replaces an earlier one, while list settings grow with each value. The first bad key or value
 * ends the work with an error, and the partly filled configuration is dropped.
 */
#include "lab/proxy_node/node_config.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <fstream>
#include <sstream>

#include "proxycore/reality/reality_settings.hpp"

namespace velmo::lab::proxy_node {
namespace {

using proxycore::reality::parsePublicKey;
using proxycore::reality::parseShortId;

// The whole text has to be decimal digits. from_chars takes no sign or leading space for an
// unsigned type, and the check of end refuses a tail as in "443x". 0 is accepted.
Result<uint16_t> parsePort(std::string_view text, std::string_view what) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) {
    return fail(std::string(what) + " \"" + std::string(text) + "\" is not a port number");
  }
  return static_cast<uint16_t>(value);
}

// Applies one setting by its JSON key; lists add one element.
Result<> apply(NodeConfig& config, std::string_view key, const std::string& value) {
  if (key == "listen") {
    config.listen = value;
  } else if (key == "port" || key == "xhttpPort") {
    auto port = parsePort(value, key);
    if (!port) return fail(port.error());
    (key == "port" ? config.port : config.xhttpPort) = *port;
  } else if (key == "privateKey") {
    // The private key has the public key's text form: base64url of 32 bytes, no padding.
    auto keyBytes = parsePublicKey(value);
    if (!keyBytes) return fail(keyBytes.error().wrap("privateKey"));
    config.privateKey = *keyBytes;
  } else if (key == "shortIds") {
    auto id = parseShortId(value);
    if (!id) return fail(id.error().wrap("shortIds"));
    config.shortIds.push_back(*id);
  } else if (key == "serverNames") {
    config.serverNames.push_back(value);
  } else if (key == "target") {
    config.target = value;
  } else if (key == "users") {
    auto user = proxycore::vless::UserId::parse(value);
    if (!user) return fail(user.error().wrap("users"));
    config.users.push_back(*user);
  } else if (key == "xhttpPath") {
    config.xhttpPath = value;
  } else if (key == "xhttpMode") {
    // Called only to check the value; the text itself is what gets stored.
    if (auto modes = proxycore::xhttp::acceptedServerModes(value); !modes) return fail(modes.error());
    config.xhttpMode = value;
  } else if (key == "xhttpHost") {
    config.xhttpHost = value;
  } else if (key == "xhttpPaddingBytes") {
    auto range = proxycore::xhttp::parseRange(value);
    if (!range) return fail(range.error().wrap("xhttpPaddingBytes"));
    config.xhttpPaddingBytes = *range;
  } else if (key == "maxTimeDiff") {
    // Shares the port parser, so the setting is a whole number of seconds from 0 to 65535.
    auto seconds = parsePort(value, key);
    if (!seconds) return fail(seconds.error());
    config.maxTimeDiffSeconds = *seconds;
  } else {
    return fail("unknown setting \"" + std::string(key) + "\"");
  }
  return {};
}

Result<> applyJson(NodeConfig& config, std::string_view json) {
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object and so
  // fails the next check.
  const auto document = nlohmann::json::parse(json, nullptr, false);
  if (!document.is_object()) return fail("the node configuration is not a JSON object");
  for (const auto& [key, value] : document.items()) {
    // Values that are not strings go on as their JSON text, so 443 and "443" reach apply alike.
    const auto text = [](const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
    if (value.is_array()) {
      // The key is applied once per element: two shortIds add two entries, an empty array changes
      // nothing, and for a scalar setting the last element stays.
      for (const auto& element : value) {
        if (auto applied = apply(config, key, text(element)); !applied) return applied;
      }
    } else if (auto applied = apply(config, key, text(value)); !applied) {
      return applied;
    }
  }
  return {};
}

// The second name of each pair has to be a key that apply knows, or the flag would be found here
// and still be refused as an unknown setting.
constexpr std::pair<std::string_view, std::string_view> kFlags[] = {
    {"--listen", "listen"},
    {"--port", "port"},
    {"--xhttp-port", "xhttpPort"},
    {"--private-key", "privateKey"},
    {"--short-id", "shortIds"},
    {"--server-name", "serverNames"},
    {"--target", "target"},
    {"--user", "users"},
    {"--xhttp-path", "xhttpPath"},
    {"--xhttp-mode", "xhttpMode"},
    {"--xhttp-host", "xhttpHost"},
    {"--xhttp-padding-bytes", "xhttpPaddingBytes"},
    {"--max-time-diff", "maxTimeDiff"}};

}  // namespace

Result<NodeConfig> parseNodeConfig(std::string_view json) {
  NodeConfig config;
  if (auto applied = applyJson(config, json); !applied) return fail(applied.error());
  return config;
}

Result<NodeConfig> nodeConfigFromArguments(std::span<const std::string_view> arguments) {
  NodeConfig config;
  for (size_t i = 0; i < arguments.size(); i += 2) {
    const auto flag = arguments[i];
    if (i + 1 >= arguments.size()) return fail(std::string(flag) + " needs a value");
    const std::string value(arguments[i + 1]);
    if (flag == "--config") {
      std::ifstream in(value);
      if (!in) return fail("cannot read the configuration file " + value);
      std::stringstream text;
      text << in.rdbuf();
      // The file is laid over what earlier arguments set. Flags after --config replace its scalars
      // and add to its lists.
      if (auto applied = applyJson(config, text.str()); !applied) return fail(applied.error().wrap(value));
      continue;
    }
    const auto known = std::ranges::find(kFlags, flag, &std::pair<std::string_view, std::string_view>::first);
    if (known == std::end(kFlags)) return fail("unknown flag " + std::string(flag));
    if (auto applied = apply(config, known->second, value); !applied) return fail(applied.error());
  }
  return config;
}

}  // namespace velmo::lab::proxy_node
