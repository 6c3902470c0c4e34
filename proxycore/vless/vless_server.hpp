#pragma once
// The server side of VLESS, for the lab node and tests: checks the request against the configured users
// and flows, answers, and serves TCP, the UDP command and XUDP/Mux UDP through an outbound. A rejected
// request gets no answer: the connection just closes, as the VLESS servers do.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "proxycore/stream/byte_stream.hpp"
#include "proxycore/vless/outbound.hpp"
#include "proxycore/vless/user_id.hpp"
#include "proxycore/vless/vision_stream.hpp"

namespace velmo::proxycore::vless {

struct VlessUser {
  UserId id;
  std::string flow;  // "" or "xtls-rprx-vision"
};

struct VlessServerOptions {
  std::vector<VlessUser> users;
  std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(60)};
  VisionOptions vision;
};

// Serves one connection to its end. Vision is available when `client` can switch to direct copy
// (DirectSwitchableStream: TLS or REALITY right on TCP). The error says why a request was refused or
// how the connection failed; it is for the log, the client never sees it.
[[nodiscard]] boost::asio::awaitable<Result<>> serveVless(std::unique_ptr<ByteStream> client,
                                                          const VlessServerOptions& options,
                                                          Outbound& outbound);

}  // namespace velmo::proxycore::vless
