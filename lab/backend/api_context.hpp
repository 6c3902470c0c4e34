#pragma once
// What the route handlers of the backend API share: the request being answered, its language, the
// answer builders and the sign-in check. Internal to the API's files.

#include <optional>
#include <string>
#include <variant>

#include "lab/backend/backend_api.hpp"
#include "lab/backend/json_body.hpp"
#include "lab/backend/messages.hpp"
#include "lab/backend/try.hpp"

namespace velmo::lab {

struct RequestContext {
  const ApiRequest& request;
  Store& store;
  Language language;
  int64_t now;
  std::string path;
  std::optional<std::string> nodeQuery;  // the decoded "node" query parameter

  [[nodiscard]] ApiResponse error(int status, std::string_view code, Text text,
                                  std::string_view argument = {}) const;
  [[nodiscard]] int64_t settingOr(const char* key, int64_t fallback) const;
  // "https://" and the Host header the client sent.
  [[nodiscard]] std::string origin() const { return "https://" + request.host; }
};

[[nodiscard]] ApiResponse jsonAnswer(int status, const Json& body);

// The request body as an object, or the 400 answer to send.
[[nodiscard]] std::variant<Json, ApiResponse> bodyObject(const RequestContext& context);
// A string field of the body, or nullopt when absent or not a string.
[[nodiscard]] std::optional<std::string> stringField(const Json& body, const char* key);

struct Caller {
  Account account;
  int64_t sessionId = 0;
};
enum class PendingAccounts { allowed, refused };
// The signed-in caller of the request, or the 401 or 403 answer to send.
[[nodiscard]] Result<std::variant<Caller, ApiResponse>> authenticate(const RequestContext& context,
                                                                     PendingAccounts pending);

[[nodiscard]] std::string isoTime(int64_t seconds);

// Route handlers, one file per area.
[[nodiscard]] Result<ApiResponse> loginWithAccessKey(RequestContext& context);
[[nodiscard]] Result<ApiResponse> requestAccess(RequestContext& context);
[[nodiscard]] Result<ApiResponse> refreshTokens(RequestContext& context);
[[nodiscard]] Result<ApiResponse> logout(RequestContext& context);
[[nodiscard]] Result<ApiResponse> readAccount(RequestContext& context);
[[nodiscard]] Result<ApiResponse> updateAccount(RequestContext& context);
[[nodiscard]] Result<ApiResponse> deleteAccount(RequestContext& context);

[[nodiscard]] Result<ApiResponse> listDevices(RequestContext& context);
[[nodiscard]] Result<ApiResponse> createDevice(RequestContext& context);
[[nodiscard]] Result<ApiResponse> renameDevice(RequestContext& context, const std::string& id);
[[nodiscard]] Result<ApiResponse> deleteDevice(RequestContext& context, const std::string& id);
[[nodiscard]] Result<ApiResponse> heartbeat(RequestContext& context, const std::string& id);
[[nodiscard]] Result<ApiResponse> deviceConfig(RequestContext& context, const std::string& id);

[[nodiscard]] Result<ApiResponse> listNodes(RequestContext& context);
[[nodiscard]] Result<ApiResponse> seenAddress(RequestContext& context);
[[nodiscard]] Result<ApiResponse> probe(RequestContext& context);
[[nodiscard]] Result<ApiResponse> probeOfSize(RequestContext& context, const std::string& size);
[[nodiscard]] Result<ApiResponse> storeReport(RequestContext& context);

}  // namespace velmo::lab
