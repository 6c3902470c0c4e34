// /v1/auth: sign-in with an access code, the request-access queue, token refresh and sign-out, the account.
#include "lab/backend/api_context.hpp"
#include "lab/backend/credentials.hpp"
#include "lab/backend/email_address.hpp"

namespace velmo::lab {
namespace {

// 10 GiB, that is 10737418240 bytes; the first factor is long long so that the product does not
// overflow int.
constexpr int64_t freeAllowanceBytes = 10LL * 1024 * 1024 * 1024;
constexpr int64_t throttledKbit = 1024;

// Answers a fresh access and refresh token of the session.
Result<ApiResponse> issueTokens(const RequestContext& context, int64_t sessionId) {
  // Shared by sign-in and both successful paths of a refresh. The store gets only digests, so the
  // plain tokens exist nowhere but in this answer.
  LAB_TRY(accessToken, makeToken());
  LAB_TRY(refreshToken, makeToken());
  // The lifetimes are read at each issue, so a changed setting applies to the next tokens while
  // those already issued keep their expiry.
  int64_t accessTtl = context.settingOr(accessTtlSetting, defaultAccessTtl);
  int64_t refreshTtl = context.settingOr(refreshTtlSetting, defaultRefreshTtl);
  // The store keeps an absolute moment: issued at 1000 with a lifetime of 900, the token expires
  // at 1900 and is refused from that second on.
  LAB_CHECK(context.store.addToken(secretDigest(accessToken), sessionId, TokenKind::access,
                                   context.now + accessTtl));
  LAB_CHECK(context.store.addToken(secretDigest(refreshToken), sessionId, TokenKind::refresh,
                                   context.now + refreshTtl));
  Json body = Json::object();
  body["accessToken"] = accessToken;
  body["refreshToken"] = refreshToken;
  body["tokenType"] = "Bearer";
  // A duration in seconds, not a moment, and for the access token only.
  body["expiresIn"] = accessTtl;
  return jsonAnswer(200, body);
}

// The first moment of the next calendar month, UTC.
int64_t nextMonthStart(int64_t now) {
  std::time_t time = static_cast<std::time_t>(now);
  std::tm utc{};
  gmtime_r(&time, &utc);
  // Zeroed, so the result falls on 00:00:00.
  std::tm start{};
  // December has month number 11 and rolls over: December 2024 gives January 2025, as (11 + 1) %
  // 12 is 0 and the year goes up by one.
  start.tm_year = utc.tm_mon == 11 ? utc.tm_year + 1 : utc.tm_year;
  start.tm_mon = (utc.tm_mon + 1) % 12;
  start.tm_mday = 1;
  // timegm reads the fields as UTC, where mktime would take them as local time.
  return static_cast<int64_t>(timegm(&start));
}

// Builds the answer shared by readAccount and updateAccount from the account passed in; only the
// devices are read from the store, for their count.
Result<Json> accountJson(const RequestContext& context, const Account& account) {
  LAB_TRY(devices, context.store.devicesOf(account.id));
  Json subscription = Json::object();
  subscription["plan"] = account.plan;
  // A fixed value; the account's own status, which may be pending, goes into the outer object.
  subscription["status"] = "active";
  subscription["deviceLimit"] = account.deviceLimit;
  subscription["deviceCount"] = static_cast<int64_t>(devices.size());
  Json usage = Json::object();
  // Only the "free" plan is limited. Other plans get no limitBytes, so clients must look at
  // "limited" first.
  bool limited = account.plan == "free";
  usage["limited"] = limited;
  usage["usedBytes"] = account.usedBytes;
  if (limited) {
    // Reaching the allowance is enough: exactly 10737418240 used bytes already count as throttled.
    bool throttled = account.usedBytes >= freeAllowanceBytes;
    usage["limitBytes"] = freeAllowanceBytes;
    usage["throttled"] = throttled;
    if (throttled) usage["throttleKbit"] = throttledKbit;
  } else {
    usage["throttled"] = false;
  }
  usage["resetsAt"] = isoTime(nextMonthStart(context.now));
  Json body = Json::object();
  body["id"] = account.id;
  body["email"] = account.email;
  body["status"] = account.status;
  body["locale"] = account.locale;
  body["subscription"] = std::move(subscription);
  body["usage"] = std::move(usage);
  return body;
}

}  // namespace

// A code of the wrong form is a 400 and a well-formed but unknown one a 401, both under the same
// error code. The account's status is not looked at, so a pending account can sign in;
// authenticate turns it away on routes that refuse pending accounts.
Result<ApiResponse> loginWithAccessKey(RequestContext& context) {
  auto body = bodyObject(context);
  if (auto* refusal = std::get_if<ApiResponse>(&body)) return std::move(*refusal);
  auto typed = stringField(std::get<Json>(body), "accessKey");
  if (!typed) return context.error(400, "invalid_field", Text::invalidField, "accessKey");
  // Normalising has to come before the digest, since the account is found by an exact digest and
  // another spelling of the same code would not match.
  auto code = normalizeAccessCode(*typed);
  if (!code) return context.error(400, "invalid_access_key", Text::malformedAccessKey);
  LAB_TRY(account, context.store.accountByCodeDigest(secretDigest(*code)));
  if (!account) return context.error(401, "invalid_access_key", Text::unknownAccessKey);
  LAB_TRY(sessionId, context.store.createSession(account->id, context.now));
  return issueTokens(context, sessionId);
}

// Makes no account lookup, so the answer is the same whether or not the address already has an
// account.
Result<ApiResponse> requestAccess(RequestContext& context) {
  auto body = bodyObject(context);
  if (auto* refusal = std::get_if<ApiResponse>(&body)) return std::move(*refusal);
  auto email = stringField(std::get<Json>(body), "email");
  if (!email) return context.error(400, "invalid_field", Text::invalidField, "email");
  std::string address = normalizeEmail(*email);
  if (!plausibleEmail(address)) return context.error(400, "invalid_email", Text::invalidEmail);
  LAB_CHECK(context.store.addAccessRequest(address, context.now));
  Json answer = Json::object();
  answer["message"] = localized(Text::requestReceived, context.language);
  return jsonAnswer(200, answer);
}

// Exchanges a refresh token for a new pair. A first use succeeds, a repeat of the latest exchange
// within the grace period is made again, and other repeats end the session.
Result<ApiResponse> refreshTokens(RequestContext& context) {
  auto body = bodyObject(context);
  if (auto* refusal = std::get_if<ApiResponse>(&body)) return std::move(*refusal);
  auto token = stringField(std::get<Json>(body), "refreshToken");
  if (!token) return context.error(400, "invalid_field", Text::invalidField, "refreshToken");
  std::string digest = secretDigest(*token);
  LAB_TRY(record, context.store.token(digest, TokenKind::refresh));
  auto refused = [&] { return context.error(401, "invalid_refresh_token", Text::sessionEnded); };
  // Unknown, ended and expired tokens all get the same 401, before the token is marked as used.
  if (!record || record->sessionEnded || context.now >= record->expiresAt) return refused();
  LAB_TRY(firstUse, context.store.useRefreshToken(digest));
  if (firstUse) {
    // The rotation is recorded before the new tokens are made, so if issuing them fails, the
    // client can come back with the same token and be served by the grace path below.
    LAB_CHECK(context.store.recordRotation(record->sessionId, digest, context.now));
    return issueTokens(context, record->sessionId);
  }
  // The token just replaced, back within the grace period: the answer to its exchange was lost. Its
  // successor never arrived, so it goes, and the exchange is made again (the grace does not restart).
  LAB_TRY(rotation, context.store.lastRotation(record->sessionId));
  const int64_t grace = context.settingOr(refreshGraceSetting, defaultRefreshGrace);
  // With a grace of 60 and an exchange at 1000, a repeat at 1059 is served and one at 1060 ends
  // the session.
  if (rotation && rotation->previousDigest == digest && context.now - rotation->rotatedAt < grace) {
    // Must come before issueTokens, whose new refresh token is unused as well and would be dropped
    // with the rest.
    LAB_CHECK(context.store.dropUnusedRefreshTokens(record->sessionId));
    return issueTokens(context, record->sessionId);
  }
  // An older token, or one back too late: someone else holds a copy, so the whole session goes.
  LAB_CHECK(context.store.endSession(record->sessionId));
  return refused();
}

Result<ApiResponse> logout(RequestContext& context) {
  auto body = bodyObject(context);
  if (auto* refusal = std::get_if<ApiResponse>(&body)) return std::move(*refusal);
  auto token = stringField(std::get<Json>(body), "refreshToken");
  if (!token) return context.error(400, "invalid_field", Text::invalidField, "refreshToken");
  // The refresh token alone names the session; no access token is asked for, so a client whose
  // access token has expired can still sign out.
  LAB_TRY(record, context.store.token(secretDigest(*token), TokenKind::refresh));
  // Signing out twice, or with a token that already expired, still leaves the caller signed out.
  if (record) {
    LAB_CHECK(context.store.endSession(record->sessionId));
  }
  return jsonAnswer(200, Json::object());
}

// Open to pending accounts, so that a client can see the status it is waiting on.
Result<ApiResponse> readAccount(RequestContext& context) {
  LAB_TRY(caller, authenticate(context, PendingAccounts::allowed));
  if (auto* refusal = std::get_if<ApiResponse>(&caller)) return std::move(*refusal);
  LAB_TRY(body, accountJson(context, std::get<Caller>(caller).account));
  return jsonAnswer(200, body);
}

// The caller is checked before the body, so a request that is wrong in both ways gets the sign-in
// error.
Result<ApiResponse> updateAccount(RequestContext& context) {
  LAB_TRY(caller, authenticate(context, PendingAccounts::allowed));
  if (auto* refusal = std::get_if<ApiResponse>(&caller)) return std::move(*refusal);
  auto body = bodyObject(context);
  if (auto* refusal = std::get_if<ApiResponse>(&body)) return std::move(*refusal);
  Account account = std::get<Caller>(caller).account;
  auto locale = stringField(std::get<Json>(body), "locale");
  if (!locale) return context.error(400, "invalid_field", Text::invalidField, "locale");
  if (*locale != "en" && *locale != "ru" && *locale != "uk") {
    return context.error(400, "invalid_locale", Text::invalidLocale);
  }
  LAB_CHECK(context.store.setAccountLocale(account.id, *locale));
  // The local copy is brought in line by hand, so the answer shows the new locale without reading
  // the account again.
  account.locale = *locale;
  LAB_TRY(answer, accountJson(context, account));
  return jsonAnswer(200, answer);
}

// The id comes from the caller's token and not from the request, so a caller can delete only their
// own account.
Result<ApiResponse> deleteAccount(RequestContext& context) {
  LAB_TRY(caller, authenticate(context, PendingAccounts::allowed));
  if (auto* refusal = std::get_if<ApiResponse>(&caller)) return std::move(*refusal);
  LAB_CHECK(context.store.deleteAccount(std::get<Caller>(caller).account.id));
  return jsonAnswer(200, Json::object());
}

}  // namespace velmo::lab
