// The node list, the address the backend sees, and the probe resource.
#include <algorithm>
#include <charconv>

#include "lab/backend/api_context.hpp"
#include "lab/backend/node_catalog.hpp"
#include "lab/backend/tunnel_addresses.hpp"

namespace velmo::lab {

Result<ApiResponse> listNodes(RequestContext& context) {
  LAB_TRY(caller, authenticate(context, PendingAccounts::refused));
  if (auto* refusal = std::get_if<ApiResponse>(&caller)) return std::move(*refusal);
  LAB_TRY(stored, context.store.nodes());
  Json nodes = Json::array();
  for (const StoredNode& node : stored) {
    auto definition = parseJsonObject(node.definition);
    if (!definition) return fail(definition.error().wrap("stored node " + node.code));
    nodes.push_back(nodeListEntry(*definition, context.origin()));
  }
  Json body = Json::object();
  body["dns"] = tunnelDns;
  body["nodes"] = std::move(nodes);
  return jsonAnswer(200, body);
}

Result<ApiResponse> seenAddress(RequestContext& context) {
  std::string address = plainAddress(context.request.peerAddress);
  Json body = Json::object();
  body["ip"] = address;
  LAB_TRY(stored, context.store.nodes());
  for (const StoredNode& node : stored) {
    auto definition = parseJsonObject(node.definition);
    if (definition && nodeUsesAddress(*definition, address)) {
      Json seenNode = Json::object();
      seenNode["code"] = node.code;
      body["node"] = std::move(seenNode);
      break;
    }
  }
  return jsonAnswer(200, body);
}

namespace {

ApiResponse probeBody(int64_t size, int64_t seed) {
  // Bytes that no layer on the way can compress, from a cheap generator: the probe measures transfer,
  // and needs no secrecy.
  std::string body(static_cast<size_t>(size), '\0');
  uint64_t state = 0x9e3779b97f4a7c15ULL ^ static_cast<uint64_t>(seed);
  for (char& byte : body) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state & 0xff);
  }
  return ApiResponse{200, "application/octet-stream", std::move(body)};
}

}  // namespace

Result<ApiResponse> probe(RequestContext& context) {
  int64_t size =
      std::clamp<int64_t>(context.settingOr(probeBytesSetting, defaultProbeBytes), 0, maxProbeBytes);
  return probeBody(size, context.now);
}

// /v1/probe/{bytes}: a fixed size per URL, so lab nodes can be given probes that pass or fail; the
// client replaces a probe URL's query, so the size has to sit in the path.
Result<ApiResponse> probeOfSize(RequestContext& context, const std::string& size) {
  int64_t bytes = 0;
  auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), bytes);
  if (error != std::errc() || end != size.data() + size.size() || bytes < 0 || bytes > maxProbeBytes) {
    return context.error(404, "not_found", Text::notFound);
  }
  return probeBody(bytes, context.now);
}

}  // namespace velmo::lab
