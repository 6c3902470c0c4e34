#pragma once
// The proxy core the service runs: proxycore/core behind the tunnel library's view of a core.
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "service/tunnelcore/proxy_core_instance.hpp"

namespace velmo::tunnelcore {

// Reads the JSON document into a core that is not started yet.
[[nodiscard]] Result<std::shared_ptr<ProxyCoreInstance>> loadSystemProxyCore(std::string_view configJson);

// The core's three version numbers joined by ".".
[[nodiscard]] std::string proxyCoreVersion();

}  // namespace velmo::tunnelcore
