/*
 * Turns connection parameters into the proxy core's JSON text, or into the message of the first
 * check that fails. The transport is settled last among the checks, and only then is the outbound
 * built, so the builder can rely on values already checked. Nothing is kept between calls.
 */
#include "service/tunnelcore/client_config.hpp"

#include <nlohmann/json.hpp>
#include <regex>

#include "common/ip.hpp"

namespace velmo::tunnelcore {
namespace {

using nlohmann::json;

// Stands in for an MTU below 1 instead of an error: 0 becomes 1500, while 1280 is passed on as it
// is.
constexpr int kDefaultMtu = 1500;
constexpr const char* kDefaultTunName = "xray0";

enum class Transport { tcp, xhttp };

// regex_match has to consume the whole text, so a valid part inside a longer string is not enough.
bool matches(const std::string& text, const char* pattern) {
  return std::regex_match(text, std::regex(pattern));
}

bool isUuid(const std::string& text) {
  return matches(text, "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
}
// An empty short id passes; 17 digits do not.
bool isShortId(const std::string& text) { return matches(text, "^[0-9a-fA-F]{0,16}$"); }
// The leading slash needs 1 to 100 characters after it: "/" alone fails, "/a" passes, and the
// longest path has 101 characters. Spaces, "?" and "%" are refused.
bool isXhttpPath(const std::string& text) { return matches(text, "^/[A-Za-z0-9._~/-]{1,100}$"); }

// An empty network name means TCP. The path is checked only for XHTTP, since the outbound leaves
// it out otherwise.
Result<Transport> transportOf(const Params& params) {
  // Case matters: "TCP" is not a transport the node speaks under that name.
  if (params.Network.empty() || params.Network == "tcp") return Transport::tcp;
  if (params.Network != "xhttp") return fail("неизвестный транспорт XRay");
  if (!isXhttpPath(params.XHTTPPath)) return fail("некорректный путь XHTTP");
  return Transport::xhttp;
}

json outbound(const Params& params, Transport transport) {
  json user = {{"id", params.UUID}, {"encryption", "none"}};
  // XHTTP carries VLESS without a flow; the node refuses one there.
  if (transport == Transport::tcp) user["flow"] = params.Flow;
  json stream = {{"network", transport == Transport::xhttp ? "xhttp" : "tcp"},
                 {"security", "reality"},
                 {"realitySettings",
                  {{"serverName", params.ServerName},
                   {"fingerprint", params.Fingerprint},
                   {"publicKey", params.PublicKey},
                   {"shortId", params.ShortID}}}};
  if (transport == Transport::xhttp) stream["xhttpSettings"] = {{"path", params.XHTTPPath}, {"mode", "auto"}};
  // The one-entry lists name json::array because nlohmann may read braces around a single value as
  // a copy of that value, not as an array.
  return {{"tag", "proxy"},
          {"protocol", "vless"},
          {"settings",
           {{"vnext",
             json::array(
                 {{{"address", params.Address}, {"port", params.Port}, {"users", json::array({user})}}})}}},
          {"streamSettings", stream}};
}

}  // namespace

Result<std::string> ClientConfig(const Params* params) {
  if (params == nullptr) return fail("нет параметров подключения");
  // Host names are refused here, so the core is never given a node name to resolve.
  if (!IpAddress::parse(params->Address)) return fail("адрес ноды должен быть IP-адресом");
  if (params->Port < 1 || params->Port > 65535) return fail("некорректный порт ноды");
  if (!isUuid(params->UUID)) return fail("некорректный идентификатор устройства для XRay");
  // Only presence is checked for these two; bytes that are not UTF-8 show up later, in dump().
  if (params->PublicKey.empty() || params->ServerName.empty()) return fail("не хватает параметров Reality");
  if (!isShortId(params->ShortID)) return fail("некорректный shortId Reality");
  auto transport = transportOf(*params);
  if (!transport) return fail(std::move(transport.error()));

  // nlohmann's objects keep their keys sorted, which gives the alphabetical order at every level.
  const json document = {
      {"log", {{"loglevel", "warning"}}},
      {"stats", json::object()},
      {"policy", {{"system", {{"statsOutboundDownlink", true}, {"statsOutboundUplink", true}}}}},
      {"inbounds", json::array({{{"tag", "tun-in"},
                                 {"protocol", "tun"},
                                 {"port", 0},
                                 {"settings",
                                  {{"name", params->TunName.empty() ? kDefaultTunName : params->TunName},
                                   {"mtu", params->MTU < 1 ? kDefaultMtu : params->MTU}}}}})},
      {"outbounds", json::array({outbound(*params, *transport)})}};
  // Building the document stores strings as they are. Their encoding is examined only while
  // writing, so the try needs to cover just this call, and the caller gets an error result in
  // place of an exception.
  try {
    return document.dump();
  } catch (const json::exception& error) {
    // Text that is not UTF-8 (a server name or key from a damaged request) cannot be written.
    return fail(std::string("конфигурация XRay: ") + error.what());
  }
}

}  // namespace velmo::tunnelcore
