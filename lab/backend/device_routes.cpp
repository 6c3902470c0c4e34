// /v1/devices: the account's devices and each device's configuration for a node.
#include <algorithm>
#include <array>

#include "lab/backend/api_context.hpp"
#include "lab/backend/credentials.hpp"
#include "lab/backend/node_catalog.hpp"
#include "lab/backend/tunnel_addresses.hpp"

namespace velmo::lab {
namespace {

// Counted in characters, not bytes; see characterCount.
constexpr size_t maxDeviceName = 64;
constexpr std::array<std::string_view, 6> platforms{"windows", "linux", "macos", "android", "ios", "other"};

// The public view of a device, shared by the list, create, rename and config answers. Tunnel
// addresses are computed from the device's host number and the two networks, and one that cannot
// be computed becomes an empty string instead of failing the request. The xrayUuid is left out on
// purpose of scope: deviceConfig adds it.
Json deviceJson(const Device& device) {
  Json addresses = Json::object();
  addresses["ipv4"] = ipv4Plus(deviceNetworkV4, device.host).value_or("");
  addresses["ipv6"] = ipv6Plus(deviceNetworkV6, device.host).value_or("");
  Json body = Json::object();
  body["id"] = device.id;
  body["name"] = device.name;
  body["platform"] = device.platform;
  body["addresses"] = std::move(addresses);
  body["createdAt"] = isoTime(device.createdAt);
  // The key is absent, not null, for a device without a last-seen time.
  if (device.lastSeenAt) body["lastSeenAt"] = isoTime(*device.lastSeenAt);
  return body;
}

Json wrapped(const char* key, Json value) {
  Json body = Json::object();
  body[key] = std::move(value);
  return body;
}

// Counts the bytes that do not have the UTF-8 continuation form 10xxxxxx, which is one per code
// point: "é" is the two bytes c3 a9 and counts as 1. This holds for valid UTF-8.
size_t characterCount(const std::string& utf8) {
  return static_cast<size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](unsigned char c) { return (c & 0xc0) != 0x80; }));
}

// A display name: 1 to 64 characters after trimming, without control characters. The JSON reader has
// already refused invalid UTF-8.
std::optional<std::string> deviceName(const Json& body) {
  auto name = stringField(body, "name");
  if (!name) return std::nullopt;
  auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
  auto first = std::find_if_not(name->begin(), name->end(), blank);
  // base() turns the reverse position into the end of the kept text. For a name of blanks alone,
  // first is the end and last is the beginning, so the comparison below gives an empty string
  // instead of an inverted range.
  auto last = std::find_if_not(name->rbegin(), name->rend(), blank).base();
  std::string trimmed = first < last ? std::string(first, last) : std::string();
  bool control =
      std::any_of(trimmed.begin(), trimmed.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  // Tabs at the edges were trimmed, but one inside the name counts as a control character and
  // refuses it. A missing, non-conforming or too long name looks the same to the caller, which
  // answers 400.
  if (trimmed.empty() || characterCount(trimmed) > maxDeviceName || control) return std::nullopt;
  return trimmed;
}

// Relies on base64Decode accepting one spelling per value, so equal keys are equal strings when
// the store is asked whether a key is in use.
bool isWireGuardKey(const std::string& text) {
  auto bytes = base64Decode(text);
  return bytes && bytes->size() == 32;
}

// The caller's device with that id, or the answer to send instead.
Result<std::variant<std::pair<Caller, Device>, ApiResponse>> callerDevice(const RequestContext& context,
                                                                          const std::string& id) {
  using Answer = std::variant<std::pair<Caller, Device>, ApiResponse>;
  // Two kinds of failure leave here: a fault inside returns an Error, while a refusal meant for
  // the client travels as an ApiResponse inside a successful Result. Callers must test for the
  // ApiResponse before taking the pair.
  LAB_TRY(caller, authenticate(context, PendingAccounts::refused));
  if (auto* refusal = std::get_if<ApiResponse>(&caller)) return Answer(std::move(*refusal));
  LAB_TRY(device, context.store.device(id));
  // Another account's device answers exactly like a missing one.
  if (!device || device->accountId != std::get<Caller>(caller).account.id) {
    return Answer(context.error(404, "device_not_found", Text::deviceNotFound));
  }
  return Answer(std::pair{std::get<Caller>(caller), std::move(*device)});
}

}  // namespace

Result<ApiResponse> listDevices(RequestContext& context) {
  LAB_TRY(caller, authenticate(context, PendingAccounts::refused));
  if (auto* refusal = std::get_if<ApiResponse>(&caller)) return std::move(*refusal);
  LAB_TRY(devices, context.store.devicesOf(std::get<Caller>(caller).account.id));
  Json list = Json::array();
  for (const Device& device : devices) list.push_back(deviceJson(device));
  return jsonAnswer(200, wrapped("devices", std::move(list)));
}

Result<ApiResponse> createDevice(RequestContext& context) {
  LAB_TRY(caller, authenticate(context, PendingAccounts::refused));
  if (auto* refusal = std::get_if<ApiResponse>(&caller)) return std::move(*refusal);
  // Refers into caller, which therefore has to stay alive and unmoved for the rest of the
  // function.
  const Account& account = std::get<Caller>(caller).account;
  auto parsed = bodyObject(context);
  if (auto* refusal = std::get_if<ApiResponse>(&parsed)) return std::move(*refusal);
  const Json& body = std::get<Json>(parsed);

  // Fields are checked in a fixed order and the first bad one is named in the answer, so a body
  // with several mistakes reports one at a time. Nothing is written until the checks have passed.
  auto name = deviceName(body);
  if (!name) return context.error(400, "invalid_field", Text::invalidField, "name");
  auto platform = stringField(body, "platform");
  if (!platform || std::find(platforms.begin(), platforms.end(), *platform) == platforms.end()) {
    return context.error(400, "invalid_field", Text::invalidField, "platform");
  }
  auto publicKey = stringField(body, "wgPublicKey");
  if (!publicKey || !isWireGuardKey(*publicKey)) {
    return context.error(400, "invalid_field", Text::invalidField, "wgPublicKey");
  }

  LAB_TRY(devices, context.store.devicesOf(account.id));
  // The device about to be added is not counted yet, hence >=: with a limit of 3, a third device
  // is accepted at 2 and a fourth is refused at 3. A limit of 0 refuses every device.
  if (static_cast<int64_t>(devices.size()) >= account.deviceLimit) {
    return context.error(403, "device_limit", Text::deviceLimit, std::to_string(account.deviceLimit));
  }
  // Asked after the limit, so an account that is full gets 403 even when the key is also taken.
  LAB_TRY(inUse, context.store.publicKeyInUse(*publicKey));
  if (inUse) return context.error(409, "device_exists", Text::deviceExists);

  // Two independent ids: the first names the device in requests and answers, the second is given
  // out just with the device's configuration. Reusing one for both would reveal the second in
  // every device listing.
  LAB_TRY(id, makeUuid());
  LAB_TRY(xrayUuid, makeUuid());
  LAB_TRY(device, context.store.createDevice(
                      account.id, NewDevice{id, *name, *platform, *publicKey, xrayUuid}, context.now));
  return jsonAnswer(201, wrapped("device", deviceJson(device)));
}

Result<ApiResponse> renameDevice(RequestContext& context, const std::string& id) {
  LAB_TRY(found, callerDevice(context, id));
  if (auto* refusal = std::get_if<ApiResponse>(&found)) return std::move(*refusal);
  // A copy, so that the new name can be set on it after the store accepts the change and the
  // answer built without reading the device again.
  Device device = std::get<0>(found).second;
  auto parsed = bodyObject(context);
  if (auto* refusal = std::get_if<ApiResponse>(&parsed)) return std::move(*refusal);
  auto name = deviceName(std::get<Json>(parsed));
  if (!name) return context.error(400, "invalid_field", Text::invalidField, "name");
  LAB_CHECK(context.store.renameDevice(device.id, *name));
  device.name = *name;
  return jsonAnswer(200, wrapped("device", deviceJson(device)));
}

Result<ApiResponse> deleteDevice(RequestContext& context, const std::string& id) {
  LAB_TRY(found, callerDevice(context, id));
  if (auto* refusal = std::get_if<ApiResponse>(&found)) return std::move(*refusal);
  LAB_TRY(deleted, context.store.deleteDevice(id));
  // callerDevice found the device a moment ago, so this covers another request deleting it in
  // between; the client sees the same 404 as for an unknown id.
  if (!deleted) return context.error(404, "device_not_found", Text::deviceNotFound);
  return jsonAnswer(200, Json::object());
}

Result<ApiResponse> heartbeat(RequestContext& context, const std::string& id) {
  LAB_TRY(found, callerDevice(context, id));
  if (auto* refusal = std::get_if<ApiResponse>(&found)) return std::move(*refusal);
  // Uses the time held in the request context rather than reading the clock again. The request
  // body is not looked at.
  LAB_CHECK(context.store.touchDevice(id, context.now));
  return jsonAnswer(200, Json::object());
}

Result<ApiResponse> deviceConfig(RequestContext& context, const std::string& id) {
  LAB_TRY(found, callerDevice(context, id));
  if (auto* refusal = std::get_if<ApiResponse>(&found)) return std::move(*refusal);
  const Device& device = std::get<0>(found).second;
  // A missing and an empty node parameter are both a malformed request, 400; a code the store does
  // not know is 404 below.
  if (!context.nodeQuery || context.nodeQuery->empty()) {
    return context.error(400, "invalid_field", Text::invalidField, "node");
  }
  LAB_TRY(node, context.store.node(*context.nodeQuery));
  if (!node) return context.error(404, "node_not_found", Text::nodeNotFound);
  auto definition = parseJsonObject(node->definition);
  // The definition comes from the store, not from the client, so text that does not parse is
  // reported as an internal fault and names the node.
  if (!definition) return fail(definition.error().wrap("stored node " + node->code));

  // One preshared key per device and node, made at the first request and kept; INSERT OR IGNORE keeps
  // the first one when two requests race.
  LAB_TRY(existing, context.store.presharedKey(device.id, node->code));
  if (!existing) {
    LAB_TRY(fresh, makeWireGuardKey());
    LAB_CHECK(context.store.setPresharedKey(device.id, node->code, fresh));
  }
  // Read back instead of using fresh: if another request stored its key first, ours was ignored,
  // and answering with it would give the client a key that differs from the stored one.
  LAB_TRY(presharedKey, context.store.presharedKey(device.id, node->code));

  // Starts from the public view and adds the preshared key and xrayUuid, which the other device
  // answers do not carry.
  Json deviceObject = deviceJson(device);
  deviceObject["presharedKey"] = presharedKey.value_or("");
  deviceObject["xrayUuid"] = device.xrayUuid;
  Json body = Json::object();
  body["device"] = std::move(deviceObject);
  // The host number goes along with the node definition because this part of the answer is built
  // for one device, and the origin because it depends on how the client reached the server.
  body["node"] = deviceConfigNode(*definition, device.host, context.origin());
  return jsonAnswer(200, body);
}

}  // namespace velmo::lab
