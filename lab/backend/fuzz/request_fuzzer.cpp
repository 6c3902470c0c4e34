// Feeds arbitrary bodies to every body-reading route of the API, signed in, and checks that each gets
// a JSON answer with a status the API can give, never a crash or a 500.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "lab/backend/backend_api.hpp"
#include "lab/backend/command_line.hpp"
#include "lab/backend/json_body.hpp"

namespace {

using namespace velmo::lab;

struct Fixture {
  std::filesystem::path dir;
  std::optional<Store> store;
  std::optional<BackendApi> api;
  std::string authorization;
  std::string deviceId;

  Fixture() {
    char pattern[] = "/tmp/velmo-lab-fuzz-XXXXXX";
    dir = mkdtemp(pattern);
    store.emplace(std::move(*Store::open(dir)));  // makes the state the admin command needs
    std::ostringstream code, ignored;
    if (runCommandLine({"issue-code", "--state", dir.string(), "--email", "fuzz@example.com"}, code,
                       ignored) != 0) {
      std::abort();
    }
    api.emplace(*store);
    std::string key = code.str().substr(0, 16);
    auto login = api->handle(
        {"POST", "/v1/auth/key", "", "", R"({"accessKey":")" + key + "\"}", "127.0.0.1", "localhost"});
    authorization = "Bearer " + Json::parse(login.body)["accessToken"].get<std::string>();
    auto device =
        api->handle({"POST", "/v1/devices", "", authorization,
                     R"({"name":"f","platform":"linux","wgPublicKey":")" + std::string(43, 'A') + "=\"}",
                     "127.0.0.1", "localhost"});
    deviceId = Json::parse(device.body)["device"]["id"].get<std::string>();
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

struct Route {
  const char* method;
  std::string target;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  // Routes that change the session (logout, refresh, account deletion) are left out: one input that
  // happened to sign out would make every later input a plain 401.
  const Route routes[] = {
      {"POST", "/v1/auth/key"},
      {"POST", "/v1/auth/request-access"},
      {"PATCH", "/v1/auth/me"},
      {"POST", "/v1/devices"},
      {"PATCH", "/v1/devices/" + fixture.deviceId},
      {"POST", "/v1/support/reports"},
      {"GET", "/v1/devices/" + fixture.deviceId + "/config?node=x"},
  };
  // Byte 0 picks the route, byte 1 how many of the following bytes form the accept-language header;
  // the rest is the body.
  const Route& route = routes[data[0] % std::size(routes)];
  size_t header = std::min<size_t>(size, 2);
  size_t languageSize = size > 1 ? std::min<size_t>(data[1] % 32, size - header) : 0;
  const char* rest = reinterpret_cast<const char*>(data) + header;
  std::string language(rest, languageSize);
  std::string body(rest + languageSize, size - header - languageSize);
  ApiResponse answer = fixture.api->handle(
      {route.method, route.target, language, fixture.authorization, body, "::1", "localhost"});
  if (answer.status >= 500 || !parseJsonObject(answer.body)) std::abort();
  return 0;
}
