#pragma once
// The channel probe's download: one GET through the running proxy core, with a single deadline over the
// whole exchange (connecting, TLS, request, answer, body).
#include <chrono>
#include <cstdint>
#include <string_view>

#include "common/result.hpp"

namespace velmo::tunnelcore {

class ProxyDialer;

// GETs `url` over HTTP/1.1 without keep-alive, following redirects, with HTTPS servers checked against
// the system's trust anchors, and reads `minBytes` of a 200 answer's body; the rest is left unread.
// Fails with the transport's error, "проверка канала: HTTP %d", or, when the body falls short, "данные
// через обходной канал не идут: получено %d из %d байт (%v)". Returns at the latest shortly after
// `timeLimit`, even when the dialer does not give up on a connection by then.
[[nodiscard]] Result<> probeDownload(ProxyDialer& dialer, std::string_view url, int64_t minBytes,
                                     std::chrono::milliseconds timeLimit);

}  // namespace velmo::tunnelcore
