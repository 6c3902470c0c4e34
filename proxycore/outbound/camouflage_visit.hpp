#pragma once
// What the client does on a TLS session with REALITY's camouflage site (the node took us for a stranger
// and relayed us to the real site): what a browser does on opening the page. One GET for the server name
// and the spider path, HTTP/2 when the site chose h2 and HTTP/1.1 otherwise, its answer read and dropped,
// then a short random pause before the connection closes. The user's traffic never goes there.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

#include "proxycore/tls/tls_stream.hpp"
#include "proxycore/xhttp/xhttp_settings.hpp"

namespace velmo::proxycore::outbound {

struct CamouflageVisitOptions {
  std::string path = "/";                         // REALITY's spiderX
  xhttp::Range closeDelayMs{400, 1500};           // after the answer, before the connection closes
  std::chrono::milliseconds answerTimeout{3000};  // a site that does not answer in time is left
  size_t maxAnswerBytes = 2u << 20;
};

// Never fails: whatever the site does, the caller closes the connection afterwards.
[[nodiscard]] boost::asio::awaitable<void> visitCamouflage(tls::TlsClientStream& stream,
                                                           std::string serverName,
                                                           CamouflageVisitOptions options);

}  // namespace velmo::proxycore::outbound
