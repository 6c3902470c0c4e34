// /v1/support/reports: problem reports, one JSON file each under reports/ in the state directory.
#include <fstream>

#include "lab/backend/api_context.hpp"
#include "lab/backend/credentials.hpp"
#include "lab/backend/report_files.hpp"

namespace velmo::lab {
namespace {

constexpr size_t maxMessage = 16 * 1024;
constexpr size_t maxLogLines = 2000;

bool isStringArray(const Json& value) {
  return value.is_array() && value.size() <= maxLogLines &&
         std::all_of(value.begin(), value.end(), [](const Json& line) { return line.is_string(); });
}

}  // namespace

Result<ApiResponse> storeReport(RequestContext& context) {
  // Signing in is optional here (a report may come from the sign-in screen), but a token that is sent
  // must be good, so that the client renews an expired one rather than reporting anonymously.
  std::optional<Account> account;
  if (!context.request.authorization.empty()) {
    LAB_TRY(caller, authenticate(context, PendingAccounts::allowed));
    if (auto* refusal = std::get_if<ApiResponse>(&caller)) return std::move(*refusal);
    account = std::get<Caller>(caller).account;
  }
  auto parsed = bodyObject(context);
  if (auto* refusal = std::get_if<ApiResponse>(&parsed)) return std::move(*refusal);
  const Json& body = std::get<Json>(parsed);

  auto message = stringField(body, "message");
  if (!message || message->size() > maxMessage) {
    return context.error(400, "invalid_field", Text::invalidField, "message");
  }
  Json report = Json::object();
  if (body.contains("deviceId") && !body["deviceId"].is_null()) {
    if (!body["deviceId"].is_string())
      return context.error(400, "invalid_field", Text::invalidField, "deviceId");
    report["deviceId"] = body["deviceId"];
  }
  if (body.contains("meta") && !body["meta"].is_null() && !body["meta"].is_object()) {
    return context.error(400, "invalid_field", Text::invalidField, "meta");
  }
  if (body.contains("log") && !body["log"].is_null() && !isStringArray(body["log"])) {
    return context.error(400, "invalid_field", Text::invalidField, "log");
  }

  LAB_TRY(id, makeUuid());
  report["id"] = id;
  report["receivedAt"] = isoTime(context.now);
  report["accountId"] = account ? Json(account->id) : Json();
  report["email"] = account ? Json(account->email) : Json();
  report["language"] = context.request.acceptLanguage;
  report["message"] = *message;
  report["meta"] = body.value("meta", Json::object());
  report["log"] = body.value("log", Json::array());
  LAB_CHECK(writeReport(context.store.stateDir(), context.now, id, report));

  Json answer = Json::object();
  answer["id"] = id;
  answer["message"] = localized(Text::reportReceived, context.language);
  return jsonAnswer(201, answer);
}

}  // namespace velmo::lab
