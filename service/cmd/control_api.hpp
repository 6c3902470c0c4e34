#pragma once
// What the control API answers, apart from the HTTP transport: the guard, the route table and the
// handlers. The server asks `admit` with the request line and headers before it reads any body.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "service/cmd/engine.hpp"

namespace velmo::cmd {

inline constexpr std::string_view kServiceVersion = "0.1.12";

struct Answer {
  unsigned status = 200;
  std::string contentType;  // empty for an empty body
  std::string body;
  std::string allow;  // the Allow header of a 405
  bool nosniff = false;
};

enum class Route { version, status, wireguard, xray, stop };

enum class Guard { pass, forbidden, unauthorized };

// A non-empty Origin is refused first; then the first Authorization value must equal "Bearer <token>"
// byte for byte, compared in time that does not depend on where they differ.
[[nodiscard]] Guard authorize(std::optional<std::string_view> origin,
                              std::optional<std::string_view> authorization, std::string_view token);

[[nodiscard]] bool constantTimeEqual(std::string_view a, std::string_view b);

[[nodiscard]] Answer textAnswer(unsigned status, std::string_view word);
[[nodiscard]] Answer badRequest();

struct RequestHead {
  std::string_view method;
  std::string_view target;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> authorization;
};

class ControlApi {
 public:
  ControlApi(Engine& engine, std::string token) : _engine(engine), _token(std::move(token)) {}

  // Either the final answer (guard, 404, 405) or the route that will handle the request.
  [[nodiscard]] std::variant<Answer, Route> admit(const RequestHead& head) const;
  [[nodiscard]] static bool needsBody(Route route) {
    return route == Route::wireguard || route == Route::xray;
  }
  // The status route reads the tunnel library's counters, which a start holds for seconds; while engine
  // work runs, the server answers it where waiting blocks nobody else.
  [[nodiscard]] bool mayBlock(Route route) const { return route == Route::status && _engine.working(); }

  [[nodiscard]] Answer handle(Route route, std::string_view body);

 private:
  Engine& _engine;
  std::string _token;
};

}  // namespace velmo::cmd
