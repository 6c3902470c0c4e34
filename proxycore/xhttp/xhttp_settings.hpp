#pragma once
// XHTTP settings of the outbound ("xhttpSettings") and of the lab's inbound, and how "mode" resolves.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace velmo::proxycore::xhttp {

enum class Mode { streamOne, streamUp, packetUp };
enum class Security { none, tls, reality };

[[nodiscard]] std::string_view modeName(Mode mode) noexcept;

// An inclusive range from which one value is drawn at random ("100-1000").
struct Range {
  uint32_t min = 0;
  uint32_t max = 0;
  [[nodiscard]] bool contains(uint64_t value) const noexcept { return value >= min && value <= max; }
};

struct XmuxSettings {
  uint32_t maxConnections = 3;
  Range maxRequestTimes{600, 900};  // XHTTP sessions per HTTP/2 connection
  Range maxReusableSecs{1800, 3000};
};

struct ClientSettings {
  std::string path = "/";  // as configured; normalised by the client
  std::string mode = "auto";
  // :authority, and the host of the Referer: "host" when configured, else the REALITY server name,
  // else the dial address.
  std::string authority;
  Security security = Security::reality;
  bool hasDownloadSettings = false;
  Range paddingBytes{100, 1000};
  Range maxEachPostBytes{1000000, 1000000};
  Range minPostsIntervalMs{30, 30};  // drawn before each packet-up POST
  // Unanswered packet-up POSTs at a time; the server holds at most 30 out of order by default.
  size_t maxPostsInFlight = 16;
  bool noGrpcHeader = false;
  // Added to every request, names in lower case. Chrome's fetch() headers go with them unless a
  // "user-agent" other than "chrome" is among them (the reference's rule).
  std::vector<std::pair<std::string, std::string>> headers;
  XmuxSettings xmux;
  std::chrono::seconds keepAlivePeriod{45};  // HTTP/2 PING after this long without incoming frames; 0: off
  std::chrono::seconds idleTimeout{300};     // a connection without streams closes after this long
};

struct ServerSettings {
  std::string path = "/";
  std::string host;  // checked only when set
  std::string mode = "auto";
  Range paddingBytes{100, 1000};
  uint32_t maxEachPostBytes = 1000000;
  uint32_t maxBufferedPosts = 30;
  Range streamUpServerSecs{20, 80};
  std::chrono::seconds sessionTimeout{30};
  bool noSseHeader = false;
  size_t maxHeaderBytes = 8192;
};

// The mode a client speaks: "auto" (or empty) is stream-one over REALITY (stream-up with separate
// download settings) and packet-up otherwise.
[[nodiscard]] Result<Mode> resolveClientMode(std::string_view mode, Security security,
                                             bool hasDownloadSettings);

// The modes a server in `mode` accepts.
[[nodiscard]] Result<std::vector<Mode>> acceptedServerModes(std::string_view mode);

// Checks the configured path against "^/[A-Za-z0-9._~/-]{0,100}$" and gives it its trailing slash, the
// form requests and the server's prefix match use ("/xh" becomes "/xh/"). The one rule for paths: the
// configuration reader, the client and the server all apply it, so a path with a query string is refused
// when the configuration is read, not later.
[[nodiscard]] Result<std::string> normalizePath(std::string_view configured);

// A range in the reference's text form: "100-1000", or one number "300" for both ends. The ends may come
// in either order; both must be whole numbers from 0 to 2^31 - 1.
[[nodiscard]] Result<Range> parseRange(std::string_view text);

}  // namespace velmo::proxycore::xhttp
