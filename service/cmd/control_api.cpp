/*
 * Handles a control request in two stages. admit judges the head alone and gives either a finished
 * Answer or a Route, which handle then carries out with the body. Version and status are answered
 * directly; the other routes announce the coming stage, pass the work to the engine as a task and
 * answer 202, which says nothing about how that work ends.
 */
#include "service/cmd/control_api.hpp"

#include "service/cmd/json_answers.hpp"
#include "service/cmd/request_decoding.hpp"

namespace velmo::cmd {
namespace {

Answer jsonAnswer(std::string body) {
  Answer answer;
  answer.contentType = "application/json";
  answer.body = std::move(body);
  return answer;
}

Answer accepted() {
  Answer answer;
  answer.status = 202;
  return answer;
}

struct RouteEntry {
  std::string_view method;
  std::string_view path;
  Route route;
  std::string_view allow;
};

// admit stops at the first entry whose path matches, so each path may appear only once; a second
// entry for another method would never be reached.
constexpr RouteEntry kRoutes[] = {
    {"GET", "/v1/version", Route::version, "GET, HEAD"}, {"GET", "/v1/status", Route::status, "GET, HEAD"},
    {"POST", "/v1/wireguard", Route::wireguard, "POST"}, {"POST", "/v1/xray", Route::xray, "POST"},
    {"POST", "/v1/stop", Route::stop, "POST"},
};

}  // namespace

// Differing lengths return at once, so only the content comparison has a time independent of the
// data. Differences are OR-ed together over the full length, and volatile keeps the compiler from
// cutting the loop short.
bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

// An absent or empty origin goes on to the token check; a missing authorization value ends as
// unauthorized.
Guard authorize(std::optional<std::string_view> origin, std::optional<std::string_view> authorization,
                std::string_view token) {
  // Browsers send an Origin with every request a web page makes; the client never does.
  if (origin && !origin->empty()) return Guard::forbidden;
  std::string expected = "Bearer ";
  expected += token;
  if (authorization && constantTimeEqual(*authorization, expected)) return Guard::pass;
  return Guard::unauthorized;
}

Answer textAnswer(unsigned status, std::string_view word) {
  Answer answer;
  answer.status = status;
  answer.contentType = "text/plain; charset=utf-8";
  answer.body = std::string(word) + "\n";
  answer.nosniff = true;
  return answer;
}

Answer badRequest() { return textAnswer(400, "bad request"); }

std::variant<Answer, Route> ControlApi::admit(const RequestHead& head) const {
  switch (authorize(head.origin, head.authorization, _token)) {
    case Guard::forbidden:
      return textAnswer(403, "forbidden");
    case Guard::unauthorized:
      return textAnswer(401, "unauthorized");
    case Guard::pass:
      break;
  }
  // The query is cut off before the scheme search, so a "://" inside a query is not taken for an
  // absolute target.
  auto path = head.target.substr(0, head.target.find('?'));
  // The absolute form "http://host:port/path" names the same resource.
  if (const size_t scheme = path.find("://"); !path.starts_with('/') && scheme != std::string_view::npos) {
    const size_t slash = path.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
  }
  for (const auto& entry : kRoutes) {
    if (entry.path != path) continue;
    // HEAD shares the route of GET. A known path with another method gives 405 rather than 404, so
    // POST on "/v1/status" is told "GET, HEAD".
    if (entry.method == head.method || (entry.method == "GET" && head.method == "HEAD")) return entry.route;
    Answer answer = textAnswer(405, "method not allowed");
    answer.allow = entry.allow;
    return answer;
  }
  return textAnswer(404, "not found");
}

Answer ControlApi::handle(Route route, std::string_view body) {
  switch (route) {
    case Route::version:
      return jsonAnswer(encodeVersion(kServiceVersion));
    case Route::status:
      return jsonAnswer(encodeStatus(_engine.snapshot()));
    case Route::wireguard: {
      auto request = decodeWgRequest(body);
      // Decoding comes before the announcement, so a malformed body changes no status and starts
      // no task.
      if (!request) return badRequest();
      Status connecting;
      connecting.stage = stage::connecting;
      connecting.transport = transport::wireguard;
      // Copied before request is moved into the task below.
      connecting.nodeCode = request->nodeCode;
      _engine.announce(std::move(connecting));
      // The task owns the decoded request, since this local is gone once handle returns. The
      // engine is captured by reference and must outlive the task.
      _engine.runTask([&engine = _engine, request = std::move(*request)] { engine.startWireGuard(request); });
      return accepted();
    }
    case Route::xray: {
      auto request = decodeXrayRequest(body);
      if (!request) return badRequest();
      Status connecting;
      connecting.stage = stage::connecting;
      connecting.transport = transport::xray;
      connecting.nodeCode = request->nodeCode;
      _engine.announce(std::move(connecting));
      _engine.runTask([&engine = _engine, request = std::move(*request)] { engine.startXray(request); });
      return accepted();
    }
    case Route::stop: {
      Status disconnecting;
      disconnecting.stage = stage::disconnecting;
      _engine.announce(std::move(disconnecting));
      _engine.runTask([&engine = _engine] { engine.stop(); });
      return accepted();
    }
  }
  // Every listed route returns inside the switch, so only a value outside the enum gets here.
  return textAnswer(404, "not found");
}

}  // namespace velmo::cmd
