#pragma once
// Node definitions: checking one before it is stored, and the forms in which the API sends it.
// A definition is the node object of the node list plus lab-only keys ("exitAddresses",
// "amneziawg"."addressBase") that are never sent.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "lab/backend/json_body.hpp"

namespace velmo::lab {

// The definition as it will be stored, or an error naming the offending key.
[[nodiscard]] Result<Json> checkNodeDefinition(const Json& definition);

// A "probeUrl" that begins with "/" is a path on this backend: the answers make it absolute with the
// origin the client used (backendOrigin, e.g. "https://127.0.0.1:40123"), since a lab started on port 0
// cannot know its address when its nodes are defined.

// The element of "nodes" of GET /v1/nodes.
[[nodiscard]] Json nodeListEntry(const Json& definition, std::string_view backendOrigin);

// The "node" of a device configuration: without "city" and "loadPercent", and with AmneziaWG addresses of
// the device's own when the node has an AmneziaWG address base.
[[nodiscard]] Json deviceConfigNode(const Json& definition, int64_t deviceHost,
                                    std::string_view backendOrigin);

// Whether traffic from this address comes out of the node ("exitIpv4" or one of "exitAddresses").
[[nodiscard]] bool nodeUsesAddress(const Json& definition, std::string_view address);

}  // namespace velmo::lab
