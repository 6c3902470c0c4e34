// Node definitions come from files the demo writes; whatever they hold, checking them and building the
// answers from an accepted one must not crash, and an accepted node must give a node-list entry that
// carries the keys the client requires.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lab/backend/json_body.hpp"
#include "lab/backend/node_catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmo::lab;
  auto parsed = parseJsonObject(std::string(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  auto definition = checkNodeDefinition(*parsed);
  if (!definition) return 0;
  Json entry = nodeListEntry(*definition, "https://127.0.0.1:1");
  for (const char* key : {"code", "displayName", "countryCode", "city", "wireguard"}) {
    if (!entry.contains(key)) std::abort();
  }
  Json configNode = deviceConfigNode(*definition, 65534, "https://127.0.0.1:1");
  if (configNode.contains("city") || !configNode.contains("wireguard")) std::abort();
  (void)nodeUsesAddress(*definition, "127.0.0.2");
  (void)toJsonText(entry);
  return 0;
}
