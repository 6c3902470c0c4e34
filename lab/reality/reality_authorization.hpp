#pragma once
// The REALITY server's decision: is this ClientHello from one of our clients? If so, the auth key.

#include "lab/reality/client_hello_parser.hpp"
#include "lab/reality/reality_server_config.hpp"

namespace velmo::lab::reality {

// An error names why the client is not recognised; such a client is relayed to the target.
[[nodiscard]] Result<proxycore::reality::AuthKey> authorize(const RealityServerConfig& config,
                                                            const ParsedClientHello& hello);

}  // namespace velmo::lab::reality
