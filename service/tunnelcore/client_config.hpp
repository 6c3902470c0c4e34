#pragma once
// The proxy core's JSON configuration: a TUN inbound and one VLESS outbound over REALITY, on TCP or XHTTP,
// with the outbound's traffic statistics switched on. Compact, with the keys of every object in
// alphabetical order, so the same parameters always give the same bytes.
#include <string>

#include "common/result.hpp"
#include "service/tunnelcore/tunnel_library.hpp"

namespace velmo::tunnelcore {

// Checks the parameters (nullptr first, then address, port, user id, REALITY keys, short id, transport)
// and returns the document; the first failing check's message is the error.
[[nodiscard]] Result<std::string> ClientConfig(const Params* params);

}  // namespace velmo::tunnelcore
