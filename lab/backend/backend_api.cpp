/*
 * Turns one HTTP request into one answer: the target is split into decoded segments and query
 * parameters, a context is built around them, and the route tables pick the handler. It also holds
 * what the handlers share, such as error answers, body parsing, settings and the bearer token
 * check. Refusals meant for the client travel as ordinary answers, while a failed Result or a
 * standard exception is logged and becomes a plain 500.
 */
#include "lab/backend/backend_api.hpp"

#include <boost/url/parse.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <vector>

#include "lab/backend/api_context.hpp"
#include "lab/backend/credentials.hpp"

namespace velmo::lab {
namespace {

using Handler = Result<ApiResponse> (*)(RequestContext&);
using DeviceHandler = Result<ApiResponse> (*)(RequestContext&, const std::string&);

struct Route {
  const char* method;
  const char* path;
  Handler handler;
};

// Matched on the whole path; a path with several methods has one row for each.
constexpr Route fixedRoutes[] = {
    {"POST", "/v1/auth/key", loginWithAccessKey},
    {"POST", "/v1/auth/request-access", requestAccess},
    {"POST", "/v1/auth/refresh", refreshTokens},
    {"POST", "/v1/auth/logout", logout},
    {"GET", "/v1/auth/me", readAccount},
    {"PATCH", "/v1/auth/me", updateAccount},
    {"DELETE", "/v1/auth/account", deleteAccount},
    {"GET", "/v1/devices", listDevices},
    {"POST", "/v1/devices", createDevice},
    {"GET", "/v1/nodes", listNodes},
    {"GET", "/v1/ip", seenAddress},
    {"GET", "/v1/probe", probe},
    {"POST", "/v1/support/reports", storeReport},
};

struct DeviceRoute {
  const char* method;
  const char* suffix;  // the path segment after the device id, or "" for the device itself
  DeviceHandler handler;
};

constexpr DeviceRoute deviceRoutes[] = {
    {"PATCH", "", renameDevice},
    {"DELETE", "", deleteDevice},
    {"POST", "heartbeat", heartbeat},
    {"GET", "config", deviceConfig},
};

// Remembers whether some row matched the path, to tell a wrong method from an unknown path: PUT
// /v1/devices gives 405 and GET /v1/nothing gives 404.
Result<ApiResponse> route(RequestContext& context, const std::vector<std::string>& segments) {
  const std::string& method = context.request.method;
  bool pathKnown = false;
  for (const Route& candidate : fixedRoutes) {
    if (context.path != candidate.path) continue;
    pathKnown = true;
    if (method == candidate.method) return candidate.handler(context);
  }
  // /v1/devices/{id} and /v1/devices/{id}/{action}
  if (segments.size() >= 3 && segments.size() <= 4 && segments[0] == "v1" && segments[1] == "devices" &&
      !segments[2].empty()) {
    // Three segments mean the device itself. A trailing slash makes an empty fourth segment, which
    // leads to the same rows.
    std::string suffix = segments.size() == 4 ? segments[3] : "";
    for (const DeviceRoute& candidate : deviceRoutes) {
      if (suffix != candidate.suffix) continue;
      pathKnown = true;
      if (method == candidate.method) return candidate.handler(context, segments[2]);
    }
  }
  // The bare /v1/probe is in the fixed table; this is the form with a size, passed on as text for
  // the handler to judge.
  if (segments.size() == 3 && segments[0] == "v1" && segments[1] == "probe") {
    if (method == "GET") return probeOfSize(context, segments[2]);
    pathKnown = true;
  }
  if (pathKnown) return context.error(405, "method_not_allowed", Text::methodNotAllowed);
  return context.error(404, "not_found", Text::notFound);
}

}  // namespace

// Unix time from the wall clock, so stored times can be compared across restarts, but it may jump
// when the system clock is set.
int64_t systemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ApiResponse jsonAnswer(int status, const Json& body) {
  return ApiResponse{status, "application/json", toJsonText(body)};
}

namespace {

// The code is the fixed part a program can test; the message is for people and varies with the
// language.
ApiResponse errorWithMessage(int status, std::string_view code, std::string message) {
  Json body = Json::object();
  body["error"] = code;
  body["message"] = std::move(message);
  return jsonAnswer(status, body);
}

}  // namespace

// For failures outside a RequestContext, such as a target that does not parse; it therefore
// chooses the language from the header itself.
ApiResponse errorAnswer(int status, std::string_view code, Text text, std::string_view acceptLanguage) {
  return errorWithMessage(status, code, localized(text, chooseLanguage(acceptLanguage)));
}

ApiResponse RequestContext::error(int status, std::string_view code, Text text,
                                  std::string_view argument) const {
  return errorWithMessage(status, code, localized(text, language, argument));
}

// Falls back in each case that yields no number: the store fails, the setting is absent, or its
// text does not convert. A store error is thus hidden from the caller.
int64_t RequestContext::settingOr(const char* key, int64_t fallback) const {
  auto value = store.setting(key);
  if (!value || !*value) return fallback;
  try {
    return std::stoll(**value);
  } catch (const std::exception&) {
    return fallback;
  }
}

std::variant<Json, ApiResponse> bodyObject(const RequestContext& context) {
  auto parsed = parseJsonObject(context.request.body);
  if (!parsed) return context.error(400, "invalid_json", Text::invalidJson);
  return std::move(*parsed);
}

// A field of another type counts as absent, so {"email": 5} is answered like a missing address.
std::optional<std::string> stringField(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An outer failure means the store failed; a refusal is a successful result holding the answer to
// send. Callers must test for that answer before they take the Caller.
Result<std::variant<Caller, ApiResponse>> authenticate(const RequestContext& context,
                                                       PendingAccounts pending) {
  using Answer = std::variant<Caller, ApiResponse>;
  std::string_view header = context.request.authorization;
  constexpr std::string_view scheme = "bearer ";
  // The size is tested first because std::equal reads seven characters of the header. It must be
  // greater, so "Bearer " with nothing after it is refused. Only the header's side is lowered, so
  // the scheme constant has to stay lower case.
  bool bearer = header.size() > scheme.size() &&
                std::equal(scheme.begin(), scheme.end(), header.begin(),
                           [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  if (!bearer) return Answer(context.error(401, "unauthorized", Text::unauthorized));
  std::string token(header.substr(scheme.size()));
  LAB_TRY(record, context.store.token(secretDigest(token), TokenKind::access));
  if (!record) return Answer(context.error(401, "unauthorized", Text::unauthorized));
  // Tested before the expiry, so a token that is both expired and from an ended session reports
  // the ended session.
  if (record->sessionEnded) return Answer(context.error(401, "session_ended", Text::sessionEnded));
  if (context.now >= record->expiresAt)
    return Answer(context.error(401, "token_expired", Text::tokenExpired));
  // The account is read anew for each request, so a changed status takes effect at once.
  LAB_TRY(account, context.store.accountById(record->accountId));
  if (!account) return Answer(context.error(401, "unauthorized", Text::unauthorized));
  if (pending == PendingAccounts::refused && account->status == "pending") {
    return Answer(context.error(403, "account_pending", Text::accountPending));
  }
  return Answer(Caller{std::move(*account), record->sessionId});
}

std::string formatTime(int64_t seconds, const char* format, TimeZone zone) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (zone == TimeZone::utc) {
    gmtime_r(&time, &parts);
  } else {
    localtime_r(&time, &parts);
  }
  // The formatted text must fit in 64 bytes with its terminator, or the buffer's content is
  // unspecified. The ISO form takes 20 characters for four-digit years.
  char text[64];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

std::string isoTime(int64_t seconds) { return formatTime(seconds, "%Y-%m-%dT%H:%M:%SZ", TimeZone::utc); }

std::string localDateTime(int64_t seconds) {
  return formatTime(seconds, "%Y-%m-%d %H:%M:%S", TimeZone::local);
}

ApiResponse BackendApi::handle(const ApiRequest& request) {
  Language language = chooseLanguage(request.acceptLanguage);
  auto internalError = [&] {
    return errorAnswer(500, "internal_error", Text::internalError, request.acceptLanguage);
  };
  try {
    // Accepts a path with an optional query; a full URL with scheme and host gets the 400.
    auto url = boost::urls::parse_origin_form(request.target);
    if (!url) return errorAnswer(400, "bad_request", Text::badRequest, request.acceptLanguage);
    // The clock is read once, so all checks within a request use the same moment. The context
    // refers to the request and the store, so it must not outlive this call.
    RequestContext context{request, _store, language, _clock(), {}, std::nullopt};
    std::vector<std::string> segments;
    for (auto segment : url->segments()) {
      segments.emplace_back(segment);
      // The path is rebuilt from the decoded segments, so an escaped letter matches the tables
      // like a plain one.
      context.path += "/" + segments.back();
    }
    for (auto param : url->params()) {
      // A bare "node" without "=" is ignored, and of several values the last one wins.
      if (param.key == "node" && param.has_value) context.nodeQuery = std::string(param.value);
    }
    auto response = route(context, segments);
    if (response) return std::move(*response);
    // The details go to the log only; the client gets the general message.
    std::cerr << "lab backend: " << request.method << ' ' << context.path << ": " << response.error().text()
              << '\n';
    return internalError();
  } catch (const std::exception& fault) {
    std::cerr << "lab backend: " << request.method << ": " << fault.what() << '\n';
    return internalError();
  }
}

}  // namespace velmo::lab
