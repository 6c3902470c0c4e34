#pragma once
// The backend API as a function from a request to an answer, independent of the transport, so tests
// and the fuzz harness drive it without sockets.

#include <cstdint>
#include <functional>
#include <string>

#include "lab/backend/messages.hpp"
#include "lab/backend/store.hpp"

namespace velmo::lab {

struct ApiRequest {
  std::string method;  // "GET", "POST", "PATCH", "DELETE", ...
  std::string target;  // path and query, as on the request line
  std::string acceptLanguage;
  std::string authorization;
  std::string body;
  std::string peerAddress;
  std::string host;  // the Host header: how the client reached this server
};

struct ApiResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
};

// Seconds since the Unix epoch.
using Clock = std::function<int64_t()>;
[[nodiscard]] int64_t systemSeconds();
// A time as strftime writes it, in UTC or in the computer's local time.
enum class TimeZone { utc, local };
[[nodiscard]] std::string formatTime(int64_t seconds, const char* format, TimeZone zone);
// "2026-03-07 09:05:03" in the computer's local time, for people reading the lab's output.
[[nodiscard]] std::string localDateTime(int64_t seconds);

// Lifetimes and sizes the API reads from the store's settings at every request.
inline constexpr const char* accessTtlSetting = "access-ttl";
inline constexpr const char* refreshTtlSetting = "refresh-ttl";
inline constexpr const char* probeBytesSetting = "probe-bytes";
inline constexpr int64_t defaultAccessTtl = 900;
inline constexpr int64_t defaultRefreshTtl = 30 * 24 * 3600;
// How long after a rotation the refresh token it replaced is still taken once more, so that a client
// whose answer was lost on the way can try again with the token it still holds.
inline constexpr const char* refreshGraceSetting = "refresh-grace";
inline constexpr int64_t defaultRefreshGrace = 30;
inline constexpr int64_t defaultProbeBytes = 256 * 1024;
inline constexpr int64_t maxProbeBytes = 64 * 1024 * 1024;

// Bodies above this size are refused before they reach the API.
inline constexpr size_t maxRequestBody = 1024 * 1024;

class BackendApi {
 public:
  explicit BackendApi(Store& store, Clock clock = systemSeconds) : _store(store), _clock(std::move(clock)) {}

  // Never throws: a fault inside becomes a 500 answer.
  [[nodiscard]] ApiResponse handle(const ApiRequest& request);

 private:
  Store& _store;
  Clock _clock;
};

// The {"error", "message"} answer for a refusal the transport decides (503, 413, 400 on a broken request).
[[nodiscard]] ApiResponse errorAnswer(int status, std::string_view code, Text text,
                                      std::string_view acceptLanguage);

}  // namespace velmo::lab
