// The API in process, with a clock the tests move, against a real store in a temporary directory.
#include "lab/backend/backend_api.hpp"

#include <gtest/gtest.h>

#include "lab/backend/report_files.hpp"
#include "lab/backend/tests/lab_fixture.hpp"

namespace velmo::lab {
namespace {

using testing::addNode;
using testing::admin;
using testing::adminLine;
using testing::sampleNode;

const std::string somePublicKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
// Differs from the key above, so a test can add a second device without running into the duplicate
// check.
const std::string otherPublicKey = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA=";

// The raw text is kept beside the parsed body because probe answers are measured in bytes and one
// test looks at the order of keys on the wire.
struct Answer {
  int status;
  Json body;
  std::string text;
};

// Each test gets its own directory, store and API. Requests go straight into handle(), without a
// socket, while the admin helpers work on the same directory, so their changes reach the API
// through the state on disk.
class ApiTest : public ::testing::Test {
 protected:
  // The clock reads now through this on each call, so a test moves time simply by changing the
  // member.
  ApiTest() : _store(std::move(*Store::open(dir.path()))), _api(_store, [this] { return now; }) {}

  Answer call(const std::string& method, const std::string& target, const std::string& body = "",
              const std::string& token = "", const std::string& language = "en",
              const std::string& peer = "") {
    ApiResponse response = _api.handle({method, target, language, token.empty() ? "" : "Bearer " + token,
                                        body, peer.empty() ? "127.0.0.1" : peer, "127.0.0.1:8443"});
    // Exceptions are switched off for parsing, so malformed JSON gives a discarded value and the
    // test fails at its own check. Answers of another content type get a null body.
    Json parsed =
        response.contentType == "application/json" ? Json::parse(response.body, nullptr, false) : Json();
    return {response.status, parsed, response.body};
  }

  // Signs in with a fresh code for the address and answers the token pair.
  std::pair<std::string, std::string> signIn(const std::string& email, std::vector<std::string> extra = {}) {
    // The extra arguments go to issue-code, for example --pending or --device-limit.
    std::vector<std::string> args{"issue-code", "--email", email};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string code = adminLine(dir.path(), args);
    Answer login = call("POST", "/v1/auth/key", R"({"accessKey":")" + code + "\"}");
    // An EXPECT, because ASSERT macros need a function that returns void.
    EXPECT_EQ(login.status, 200) << login.text;
    // A missing token becomes an empty string, so a failed sign-in shows in the checks that
    // follow.
    return {login.body.value("accessToken", ""), login.body.value("refreshToken", "")};
  }

  // Returns the answer unchecked, as the tests use it for accepted and refused tokens alike.
  Answer refresh(const std::string& refreshToken) {
    return call("POST", "/v1/auth/refresh", R"({"refreshToken":")" + refreshToken + "\"}");
  }

  // Name and platform are fixed; tests that need other values write their own body.
  Answer createDevice(const std::string& token, const std::string& key) {
    return call("POST", "/v1/devices",
                R"({"name":"Windows","platform":"windows","wgPublicKey":")" + key + "\"}", token);
  }

  // Must stay declared before _store: members are built in this order, and the store opens its
  // file inside this directory. On the way out the store is destroyed first.
  testing::TemporaryDirectory dir;
  // Starts at the real time. The admin helpers are given only the directory, so moving this value
  // does not move time for them.
  int64_t now = systemSeconds();

 private:
  Store _store;
  BackendApi _api;
};

TEST_F(ApiTest, SignsInWithTheCodeAsTypedAndRefusesOthers) {
  std::string code = adminLine(dir.path(), {"issue-code", "--email", "Ann@Example.com"});
  ASSERT_EQ(code.size(), 16u);
  // The code as a person might copy it, in groups of four: ABCDEFGHIJKLMNOP is sent as
  // abcd-efgh-ijkl-mnop once the loop below has run. The API has to undo both changes before it
  // looks the code up.
  std::string typed =
      code.substr(0, 4) + "-" + code.substr(4, 4) + "-" + code.substr(8, 4) + "-" + code.substr(12);
  // tolower is undefined for negative values, hence the cast to unsigned char.
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Answer login = call("POST", "/v1/auth/key", R"({"accessKey":")" + typed + "\"}");
  ASSERT_EQ(login.status, 200) << login.text;
  Answer me = call("GET", "/v1/auth/me", "", login.body["accessToken"]);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["email"], "ann@example.com");
  EXPECT_EQ(me.body["status"], "active");
  EXPECT_EQ(me.body["subscription"]["plan"], "free");
  EXPECT_EQ(me.body["subscription"]["deviceCount"], 0);

  // A code of the right length that cannot equal the issued one, so the 401 means unknown, not
  // malformed.
  std::string wrong = code == "AAAAAAAAAAAAAAAA" ? "BBBBBBBBBBBBBBBB" : "AAAAAAAAAAAAAAAA";
  Answer refused = call("POST", "/v1/auth/key", R"({"accessKey":")" + wrong + "\"}", "", "ru");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body["error"], "invalid_access_key");
  EXPECT_EQ(refused.body["message"], "Этот код доступа недействителен. Сверьте его с письмом.");
  // A code of the wrong length is a bad request, 400, and a value of the wrong type is reported as
  // a field error; neither counts as a refused sign-in.
  EXPECT_EQ(call("POST", "/v1/auth/key", R"({"accessKey":"ABC"})").status, 400);
  EXPECT_EQ(call("POST", "/v1/auth/key", R"({"accessKey":12})").body["error"], "invalid_field");

  // A new code replaces the old one.
  adminLine(dir.path(), {"issue-code", "--email", "ann@example.com"});
  EXPECT_EQ(call("POST", "/v1/auth/key", R"({"accessKey":")" + code + "\"}").status, 401);
}

// A pending account is known but not admitted: the answers are 403 with an error of their own, not
// 401, so a client can tell waiting from being signed out.
TEST_F(ApiTest, PendingAccountSignsInButReachesNothingUntilApproved) {
  auto [access, refreshToken] = signIn("bob@example.com", {"--pending"});
  Answer me = call("GET", "/v1/auth/me", "", access);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["status"], "pending");
  for (const char* target : {"/v1/devices", "/v1/nodes"}) {
    Answer refused = call("GET", target, "", access);
    EXPECT_EQ(refused.status, 403) << target;
    EXPECT_EQ(refused.body["error"], "account_pending");
  }
  // Creating a device is checked apart from the two reads above, since it is another method on the
  // same path.
  EXPECT_EQ(createDevice(access, somePublicKey).status, 403);

  EXPECT_EQ(admin(dir.path(), {"approve", "--email", "bob@example.com"}).status, 0);
  // The token from before the approval is used again: the status is looked up per request, not
  // fixed when the token is issued.
  EXPECT_EQ(call("GET", "/v1/auth/me", "", access).body["status"], "active");
  EXPECT_EQ(call("GET", "/v1/devices", "", access).status, 200);
}

TEST_F(ApiTest, RequestAccessQueuesTheAddressAndApprovalIssuesACode) {
  // Spaces and capitals are removed, so both calls name one address. The second is answered like
  // the first, although it adds nothing to the queue.
  EXPECT_EQ(call("POST", "/v1/auth/request-access", R"({"email":"  Dan@Example.com "})").status, 200);
  EXPECT_EQ(call("POST", "/v1/auth/request-access", R"({"email":"dan@example.com"})").status, 200);
  Answer bad = call("POST", "/v1/auth/request-access", R"({"email":"not an address"})", "", "uk");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["message"], "Введіть правильну адресу електронної пошти.");

  std::string requests = admin(dir.path(), {"requests"}).out;
  EXPECT_NE(requests.find("dan@example.com\topen"), std::string::npos) << requests;
  // The command prints one line per request, so counting line ends counts the queue.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 1)
      << "a repeated request is not queued twice";

  // No account exists for this address yet; approval creates it and prints its first code.
  std::string code = adminLine(dir.path(), {"approve", "--email", "dan@example.com"});
  ASSERT_EQ(code.size(), 16u);
  // The request stays listed after approval and only its state changes.
  EXPECT_NE(admin(dir.path(), {"requests"}).out.find("dan@example.com\tapproved"), std::string::npos);
  Answer login = call("POST", "/v1/auth/key", R"({"accessKey":")" + code + "\"}");
  ASSERT_EQ(login.status, 200);
  EXPECT_EQ(call("GET", "/v1/auth/me", "", login.body["accessToken"]).body["status"], "active");

  // With neither a request nor an account for the address, the command ends with status 1.
  EXPECT_EQ(admin(dir.path(), {"approve", "--email", "nobody@example.com"}).status, 1);
}

TEST_F(ApiTest, ApprovingAPendingAccountKeepsItsCodeAndALostCodeIsReplaced) {
  // The account exists with a code before the request arrives, unlike in the test above, where
  // approval had to create it.
  std::string code = adminLine(dir.path(), {"issue-code", "--email", "eve@example.com", "--pending"});
  EXPECT_EQ(call("POST", "/v1/auth/request-access", R"({"email":"eve@example.com"})").status, 200);
  auto approved = admin(dir.path(), {"approve", "--email", "eve@example.com"});
  EXPECT_EQ(approved.status, 0);
  // Printing a code here would mean it had been replaced, and the one already handed out would
  // stop working.
  EXPECT_EQ(approved.out, "") << "no new code for an account that has one";
  EXPECT_EQ(call("POST", "/v1/auth/key", R"({"accessKey":")" + code + "\"}").status, 200);

  // The same address asks again, having lost the code: approval replaces it.
  EXPECT_EQ(call("POST", "/v1/auth/request-access", R"({"email":"eve@example.com"})").status, 200);
  // The account is active by now, so the same command takes its other path: it issues a new code,
  // and the old one is refused from then on.
  std::string replacement = adminLine(dir.path(), {"approve", "--email", "eve@example.com"});
  EXPECT_EQ(replacement.size(), 16u);
  EXPECT_EQ(call("POST", "/v1/auth/key", R"({"accessKey":")" + code + "\"}").status, 401);
  EXPECT_EQ(call("POST", "/v1/auth/key", R"({"accessKey":")" + replacement + "\"}").status, 200);
}

// Follows one chain: first is exchanged for second, then first comes back too late. That reuse
// costs the whole session, including tokens that were fine by themselves.
TEST_F(ApiTest, RefreshRotatesAndAReusedTokenEndsTheSession) {
  auto [access, first] = signIn("ann@example.com");
  Answer renewed = refresh(first);
  ASSERT_EQ(renewed.status, 200);
  std::string second = renewed.body["refreshToken"];
  std::string newAccess = renewed.body["accessToken"];
  EXPECT_NE(second, first);
  EXPECT_EQ(call("GET", "/v1/auth/me", "", newAccess).status, 200);

  // Exactly the length of the grace period: its last second is already outside. The next test
  // stops one second earlier and is accepted.
  now += defaultRefreshGrace;
  Answer reused = refresh(first);
  EXPECT_EQ(reused.status, 401);
  EXPECT_EQ(reused.body["error"], "invalid_refresh_token");
  // This token was never exchanged, so its refusal can only come from the ended session.
  EXPECT_EQ(refresh(second).status, 401) << "reuse of a rotated token ends the whole session";
  // The access token falls with the session, and its error says so instead of claiming that it
  // expired.
  EXPECT_EQ(call("GET", "/v1/auth/me", "", newAccess).body["error"], "session_ended");
  // An unknown token is refused with 401, while a body without the field is a bad request.
  EXPECT_EQ(refresh("garbage").status, 401);
  EXPECT_EQ(call("POST", "/v1/auth/refresh", "{}").status, 400);
}

// A client whose refresh answer was lost still holds the token it sent; it may try once more shortly.
TEST_F(ApiTest, TheTokenJustReplacedIsTakenAgainWithinTheGracePeriod) {
  auto [access, first] = signIn("ann@example.com");
  Answer lost = refresh(first);
  ASSERT_EQ(lost.status, 200);
  // The last second in which the replaced token is still taken.
  now += defaultRefreshGrace - 1;
  // The second exchange of the same token gives a new pair; it does not repeat the lost one.
  Answer again = refresh(first);
  ASSERT_EQ(again.status, 200) << again.text;
  std::string current = again.body["refreshToken"];
  EXPECT_NE(current, lost.body["refreshToken"]);
  EXPECT_EQ(call("GET", "/v1/auth/me", "", again.body["accessToken"]).status, 200);
  // Were this token still good, one sign-in would have two live refresh tokens.
  EXPECT_EQ(refresh(lost.body["refreshToken"]).status, 401)
      << "the answer that never arrived is worth nothing";

  // The session survived that; a normal rotation goes on from the current token.
  auto [access2, token] = signIn("bob@example.com");
  // Here token is replaced by second and second by third, without moving the clock.
  Answer second = refresh(token);
  ASSERT_EQ(second.status, 200);
  Answer third = refresh(second.body["refreshToken"]);
  ASSERT_EQ(third.status, 200);
  // No time has passed, so the grace period alone would still allow this token. It is refused
  // because the session remembers one replaced token, by now the one from second.
  EXPECT_EQ(refresh(token).status, 401) << "only the token just replaced has a grace period";
  // This token was never exchanged; it fails because the line above ended its session.
  EXPECT_EQ(refresh(third.body["refreshToken"]).status, 401) << "an older token coming back ends the session";
}

TEST_F(ApiTest, TheGracePeriodIsASetting) {
  // With 0 the period is empty: even a repeat at the same moment is refused.
  ASSERT_EQ(admin(dir.path(), {"set", "refresh-grace", "0"}).status, 0);
  auto [access, first] = signIn("ann@example.com");
  ASSERT_EQ(refresh(first).status, 200);
  EXPECT_EQ(refresh(first).status, 401);
}

TEST_F(ApiTest, TokensExpireAfterTheirConfiguredLifetimes) {
  // Set before signing in, because the expiry is stored with a token when it is issued and later
  // changes of the setting do not reach it.
  ASSERT_EQ(admin(dir.path(), {"set", "access-ttl", "60"}).status, 0);
  ASSERT_EQ(admin(dir.path(), {"set", "refresh-ttl", "600"}).status, 0);
  auto [access, refreshToken] = signIn("ann@example.com");
  // A lifetime of 60 seconds covers seconds 0 to 59; at 60 the token counts as expired, as the
  // next step shows.
  now += 59;
  EXPECT_EQ(call("GET", "/v1/auth/me", "", access).status, 200);
  now += 1;
  Answer expired = call("GET", "/v1/auth/me", "", access);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.body["error"], "token_expired");
  // At second 60 the refresh token has 540 of its 600 seconds left.
  Answer renewed = refresh(refreshToken);
  ASSERT_EQ(renewed.status, 200);
  EXPECT_EQ(renewed.body["expiresIn"], 60);
  EXPECT_EQ(call("GET", "/v1/auth/me", "", renewed.body["accessToken"]).status, 200);
  // The new refresh token was issued at second 60 and ends at 660, which is exactly the time now.
  now += 600;
  EXPECT_EQ(refresh(renewed.body["refreshToken"]).status, 401);
}

// Two commands of different reach: the first only forces a renewal, the second ends the session,
// so nothing can be renewed any more.
TEST_F(ApiTest, AdminEndsSessionsAndExpiresAccessTokens) {
  auto [access, refreshToken] = signIn("ann@example.com");
  ASSERT_EQ(admin(dir.path(), {"expire-access", "--email", "ann@example.com"}).status, 0);
  // The clock has not moved; the stored expiry was changed, and the client sees the same error as
  // after a normal expiry.
  EXPECT_EQ(call("GET", "/v1/auth/me", "", access).body["error"], "token_expired");
  Answer renewed = refresh(refreshToken);
  ASSERT_EQ(renewed.status, 200);

  ASSERT_EQ(admin(dir.path(), {"end-sessions", "--email", "ann@example.com"}).status, 0);
  // This access token was issued after the first command, so its refusal is the work of
  // end-sessions.
  EXPECT_EQ(call("GET", "/v1/auth/me", "", renewed.body["accessToken"]).status, 401);
  EXPECT_EQ(refresh(renewed.body["refreshToken"]).status, 401);
}

TEST_F(ApiTest, LogoutEndsTheSessionOfTheRefreshToken) {
  auto [access, refreshToken] = signIn("ann@example.com");
  EXPECT_EQ(call("POST", "/v1/auth/logout", R"({"refreshToken":")" + refreshToken + "\"}", access).status,
            200);
  EXPECT_EQ(refresh(refreshToken).status, 401);
  // Logging out names the refresh token, but the access token of the same session stops working as
  // well.
  EXPECT_EQ(call("GET", "/v1/auth/me", "", access).status, 401);
  // Signing out with an unknown token and no access token still succeeds, so a client whose
  // session is already gone can finish.
  EXPECT_EQ(call("POST", "/v1/auth/logout", R"({"refreshToken":"unknown"})").status, 200);
}

TEST_F(ApiTest, DeviceLimitAndDeviceChecks) {
  auto [access, refreshToken] = signIn("ann@example.com", {"--device-limit", "1"});
  Answer created = createDevice(access, somePublicKey);
  ASSERT_EQ(created.status, 201) << created.text;
  // A reference into created, which must therefore stay unchanged while device is in use.
  const Json& device = created.body["device"];
  EXPECT_EQ(device["platform"], "windows");
  // The first device in an empty table gets host number 2, and the same number ends both the IPv4
  // and the IPv6 address.
  EXPECT_EQ(device["addresses"]["ipv4"], "10.7.0.2");
  EXPECT_EQ(device["addresses"]["ipv6"], "fd00:7::2");
  // The client sends only its public key, and the answer must not suggest that the server made a
  // key pair.
  EXPECT_FALSE(created.body.contains("privateKey"));

  Answer limited = createDevice(access, otherPublicKey);
  EXPECT_EQ(limited.status, 403);
  EXPECT_EQ(limited.body["error"], "device_limit");
  // The account's own limit is filled into the message, here 1.
  EXPECT_EQ(limited.body["message"], "Device limit reached (1). Remove a device to add this one.");
  // The refused attempt left no device behind.
  EXPECT_EQ(call("GET", "/v1/auth/me", "", access).body["subscription"]["deviceCount"], 1);

  std::string id = device["id"];
  // The second delete of the same id finds nothing and answers 404.
  EXPECT_EQ(call("DELETE", "/v1/devices/" + id, "", access).status, 200);
  EXPECT_EQ(call("DELETE", "/v1/devices/" + id, "", access).status, 404);
  // The deletion freed the one place. This also shows that the refused attempt did not register
  // its key, or the answer would be 409.
  EXPECT_EQ(createDevice(access, otherPublicKey).status, 201);
  // The limit is raised first; otherwise the next request would be stopped by the limit with 403
  // and never show the duplicate key.
  ASSERT_EQ(admin(dir.path(), {"account", "--email", "ann@example.com", "--device-limit", "5"}).status, 0);
  EXPECT_EQ(createDevice(access, otherPublicKey).status, 409) << "a key already registered";

  struct BadBody {
    const char* body;
    const char* field;
  };
  // The message must name the field at fault. The last three rows also carry an unusable key, yet
  // name or platform is expected, which pins the order of the checks: the key comes last.
  const BadBody bad[] = {
      {R"({"name":"W","platform":"windows","wgPublicKey":"short"})", "wgPublicKey"},
      {R"({"name":"W","platform":"windows"})", "wgPublicKey"},
      {R"({"name":"","platform":"windows","wgPublicKey":"x"})", "name"},
      {R"({"name":"a\u0001b","platform":"windows","wgPublicKey":"x"})", "name"},
      {R"({"name":"W","platform":"amiga","wgPublicKey":"x"})", "platform"},
  };
  for (const BadBody& c : bad) {
    Answer refused = call("POST", "/v1/devices", c.body, access);
    EXPECT_EQ(refused.status, 400) << c.body;
    EXPECT_NE(refused.body["message"].get<std::string>().find(c.field), std::string::npos) << c.body;
  }
}

// Another account's device answers 404, not 403, so the answer does not give away that the id
// exists.
TEST_F(ApiTest, DevicesOfAnotherAccountLookMissing) {
  auto [ann, annRefresh] = signIn("ann@example.com");
  auto [bob, bobRefresh] = signIn("bob@example.com");
  std::string id = createDevice(ann, somePublicKey).body["device"]["id"];
  EXPECT_EQ(call("DELETE", "/v1/devices/" + id, "", bob).status, 404);
  EXPECT_EQ(call("PATCH", "/v1/devices/" + id, R"({"name":"mine"})", bob).status, 404);
  EXPECT_EQ(call("GET", "/v1/devices/" + id + "/config?node=de-fra1", "", bob).status, 404);
  // The list is empty for the second account, though the table holds a device.
  EXPECT_EQ(call("GET", "/v1/devices", "", bob).body["devices"].size(), 0u);
}

TEST_F(ApiTest, RenameAndHeartbeatShowInTheList) {
  auto [access, refreshToken] = signIn("ann@example.com");
  std::string id = createDevice(access, somePublicKey).body["device"]["id"];
  // Spaces around the name are removed before it is stored.
  Answer renamed = call("PATCH", "/v1/devices/" + id, R"({"name":"  Laptop  "})", access);
  EXPECT_EQ(renamed.body["device"]["name"], "Laptop");
  // Each of these letters takes two bytes in UTF-8, so the name is 64 characters but 128 bytes
  // long. One more letter makes 65 and is refused.
  std::string longest;
  for (int i = 0; i < 64; ++i) longest += "ж";
  EXPECT_EQ(call("PATCH", "/v1/devices/" + id, R"({"name":")" + longest + "\"}", access).status, 200)
      << "the limit counts characters, not bytes";
  EXPECT_EQ(call("PATCH", "/v1/devices/" + id, R"({"name":")" + longest + "ж\"}", access).status, 400);
  EXPECT_EQ(call("POST", "/v1/devices/" + id + "/heartbeat", "", access).status, 200);
  // Puts a short name back after the long one, so the list below shows the latest rename.
  ASSERT_EQ(call("PATCH", "/v1/devices/" + id, R"({"name":"Laptop"})", access).status, 200);
  // A copy, not a reference: the answer it is taken from is gone at the end of the statement.
  Json listed = call("GET", "/v1/devices", "", access).body["devices"][0];
  EXPECT_EQ(listed["name"], "Laptop");
  // The field is there because of the heartbeat above; a new device has no such time.
  EXPECT_TRUE(listed.contains("lastSeenAt"));
}

// Two nodes are needed to tell what belongs to the device from what belongs to a device and node
// together: the UUID is the former, the preshared key the latter.
TEST_F(ApiTest, DeviceConfigurationCarriesPerDeviceKeysAndTheNodeInAmneziaOrder) {
  addNode(dir.path(), sampleNode("de-fra1"));
  addNode(dir.path(), sampleNode("nl-ams1"));
  auto [access, refreshToken] = signIn("ann@example.com");
  std::string id = createDevice(access, somePublicKey).body["device"]["id"];

  Answer config = call("GET", "/v1/devices/" + id + "/config?node=de-fra1", "", access);
  ASSERT_EQ(config.status, 200) << config.text;
  const Json& device = config.body["device"];
  EXPECT_EQ(device["id"], id);
  // A 32-byte key is 44 characters in base64, and a UUID in its usual text form has 36.
  EXPECT_EQ(device["presharedKey"].get<std::string>().size(), 44u);
  EXPECT_EQ(device["xrayUuid"].get<std::string>().size(), 36u);
  const Json& node = config.body["node"];
  EXPECT_EQ(node["code"], "de-fra1");
  // Fields for the node list and for the lab's own use are taken out of the configuration.
  EXPECT_FALSE(node.contains("city"));
  EXPECT_FALSE(node.contains("loadPercent"));
  EXPECT_FALSE(node.contains("exitAddresses"));
  EXPECT_FALSE(node["amneziawg"].contains("addressBase"));
  EXPECT_EQ(node["amneziawg"]["addresses"]["ipv4"], "10.8.0.2");
  EXPECT_EQ(node["amneziawg"]["addresses"]["ipv6"], "fd00:8::2");
  EXPECT_EQ(node["xray"]["xhttp"]["path"], "/xh");

  std::vector<std::string> order;
  // Needs a Json type that keeps the order of insertion; one that sorts its keys would give h1
  // first and jc third.
  for (const auto& [key, value] : node["amneziawg"]["params"].items()) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"jc", "jmin", "jmax", "s1", "h1", "i1"}));
  EXPECT_LT(config.text.find("\"jc\""), config.text.find("\"h1\"")) << "the wire text keeps the order too";

  // Asking again must return the stored key, not a new one, or the node and the device would no
  // longer agree.
  Answer again = call("GET", "/v1/devices/" + id + "/config?node=de-fra1", "", access);
  EXPECT_EQ(again.body["device"]["presharedKey"], device["presharedKey"]);
  Answer other = call("GET", "/v1/devices/" + id + "/config?node=nl-ams1", "", access);
  EXPECT_NE(other.body["device"]["presharedKey"], device["presharedKey"]);
  EXPECT_EQ(other.body["device"]["xrayUuid"], device["xrayUuid"]);

  // A node that does not exist has its own error, while leaving the parameter out is a bad
  // request.
  EXPECT_EQ(call("GET", "/v1/devices/" + id + "/config?node=xx-none", "", access).body["error"],
            "node_not_found");
  EXPECT_EQ(call("GET", "/v1/devices/" + id + "/config", "", access).status, 400);
  EXPECT_EQ(call("GET", "/v1/devices/" + id + "/config?node=de%2Dfra1", "", access).status, 200)
      << "the query value is percent-decoded";
}

TEST_F(ApiTest, NodePeersListTheKeysTheDevicesUse) {
  addNode(dir.path(), sampleNode("de-fra1"));
  auto [access, refreshToken] = signIn("ann@example.com");
  std::string id = createDevice(access, somePublicKey).body["device"]["id"];
  // Runs before the configuration is requested, so the key has to exist from whichever side asks
  // first and be the same for the other.
  std::string peers = adminLine(dir.path(), {"node-peers", "--code", "de-fra1"});
  Answer config = call("GET", "/v1/devices/" + id + "/config?node=de-fra1", "", access);
  // One line per device with tabs between the fields: public key, preshared key, both tunnel
  // addresses as single hosts (/32 and /128), UUID.
  EXPECT_EQ(peers, somePublicKey + "\t" + config.body["device"]["presharedKey"].get<std::string>() +
                       "\t10.7.0.2/32,fd00:7::2/128\t" +
                       config.body["device"]["xrayUuid"].get<std::string>());
  EXPECT_EQ(admin(dir.path(), {"node-peers", "--code", "xx-none"}).status, 1);
}

TEST_F(ApiTest, NodeListSendsPlacesAndHidesLabKeys) {
  addNode(dir.path(), sampleNode("de-fra1"));
  // The second node differs in two ways: its probe address is only a path, and it offers neither
  // protocol.
  Json plain = sampleNode("pl-waw1");
  plain["probeUrl"] = "/v1/probe/65536";
  plain.erase("amneziawg");
  plain.erase("xray");
  addNode(dir.path(), plain);
  auto [access, refreshToken] = signIn("ann@example.com");
  Answer list = call("GET", "/v1/nodes", "", access);
  ASSERT_EQ(list.status, 200);
  // Host number 1 of the tunnel network, which is why devices start at 2.
  EXPECT_EQ(list.body["dns"], "10.7.0.1");
  ASSERT_EQ(list.body["nodes"].size(), 2u);
  // Nodes come in the order they were added, so index 0 is de-fra1.
  const Json& node = list.body["nodes"][0];
  EXPECT_EQ(node["city"], "Frankfurt");
  EXPECT_EQ(node["loadPercent"], 12);
  EXPECT_EQ(node["tier"], 1);
  EXPECT_EQ(node["exitIpv4"], "203.0.113.7");
  // An address that is already absolute is passed on unchanged.
  EXPECT_EQ(node["probeUrl"], "https://127.0.0.1:1/v1/probe");
  EXPECT_EQ(list.body["nodes"][1]["probeUrl"], "https://127.0.0.1:8443/v1/probe/65536")
      << "a path is made absolute with the address the client used";
  EXPECT_FALSE(node.contains("exitAddresses"));
  // Addresses depend on the device, so they appear in a device's configuration and not in this
  // list.
  EXPECT_FALSE(node["amneziawg"].contains("addresses"));
  // A protocol the node does not offer is left out entirely, so a client can test for the key.
  EXPECT_FALSE(list.body["nodes"][1].contains("amneziawg"));
  EXPECT_FALSE(list.body["nodes"][1].contains("xray"));
}

TEST_F(ApiTest, SeenAddressNamesTheNodeOfAnExitAddress) {
  addNode(dir.path(), sampleNode("de-fra1"));
  struct Case {
    const char* peer;
    const char* ip;
    const char* node;
  };
  // The second row is an IPv4 address in IPv6 notation; it must be reduced to its IPv4 form both
  // for the answer and for the lookup. A null node means the address belongs to no exit.
  const Case cases[] = {
      {"127.0.0.2", "127.0.0.2", "de-fra1"},
      {"::ffff:203.0.113.7", "203.0.113.7", "de-fra1"},
      {"127.0.0.1", "127.0.0.1", nullptr},
      {"::1", "::1", nullptr},
  };
  for (const Case& c : cases) {
    // Sent without a token: the address is answered to anybody.
    Answer seen = call("GET", "/v1/ip", "", "", "en", c.peer);
    EXPECT_EQ(seen.status, 200);
    EXPECT_EQ(seen.body["ip"], c.ip);
    // The null pointer has to be ruled out before the comparison, and without a node the field
    // must be absent altogether.
    if (c.node) {
      EXPECT_EQ(seen.body["node"]["code"], c.node) << c.peer;
    } else {
      EXPECT_FALSE(seen.body.contains("node")) << c.peer;
    }
  }
}

TEST_F(ApiTest, ProbeBodyHasTheConfiguredSize) {
  // The query part does not affect the size; clients can vary it freely.
  EXPECT_EQ(call("GET", "/v1/probe?t=1").text.size(), static_cast<size_t>(defaultProbeBytes));
  ASSERT_EQ(admin(dir.path(), {"set", "probe-bytes", "65535"}).status, 0);
  Answer probe = call("GET", "/v1/probe?t=2");
  EXPECT_EQ(probe.status, 200);
  EXPECT_EQ(probe.text.size(), 65535u);
  // A size in the path goes before the configured one, which is still 65535 here.
  EXPECT_EQ(call("GET", "/v1/probe/65536?t=3").text.size(), 65536u);
  // Zero is a valid size and gives an empty body, not an error.
  EXPECT_EQ(call("GET", "/v1/probe/0").text.size(), 0u);
  // A size that is negative or far too large is treated as a path that does not exist, so the
  // answer is 404, not 400.
  EXPECT_EQ(call("GET", "/v1/probe/-1").status, 404);
  EXPECT_EQ(call("GET", "/v1/probe/999999999999").status, 404);
  // With a valid size the path exists, so a wrong method gives 405.
  EXPECT_EQ(call("POST", "/v1/probe/10").status, 405);
  // The command refuses a size out of range and a setting it does not know, so neither is stored.
  EXPECT_EQ(admin(dir.path(), {"set", "probe-bytes", "999999999"}).status, 1);
  EXPECT_EQ(admin(dir.path(), {"set", "colour", "1"}).status, 1);
}

TEST_F(ApiTest, ErrorsComeInTheRequestLanguage) {
  struct Case {
    const char* method;
    const char* target;
    const char* language;
    int status;
    const char* error;
    const char* message;
  };
  // The rows cover a full language header with region and weight, plain codes, and German, which
  // has no texts and falls back to English. The PUT row carries no token yet expects 405, so the
  // method is checked before the sign-in.
  const Case cases[] = {
      {"GET", "/v1/nowhere", "en", 404, "not_found", "Not found."},
      {"GET", "/v1/nowhere", "ru-RU,ru;q=0.9", 404, "not_found", "Не найдено."},
      {"GET", "/v1/nowhere", "uk", 404, "not_found", "Не знайдено."},
      {"PUT", "/v1/devices", "uk", 405, "method_not_allowed", "Цей метод тут не підтримується."},
      {"GET", "/v1/auth/me", "ru", 401, "unauthorized", "Требуется вход."},
      {"GET", "/v1/devices", "de", 401, "unauthorized", "Please sign in."},
      {"POST", "/v1/auth/key", "uk", 400, "invalid_json", "Запит не є коректним JSON."},
  };
  for (const Case& c : cases) {
    Answer answer = call(c.method, c.target, "", "", c.language);
    EXPECT_EQ(answer.status, c.status) << c.target << ' ' << c.language;
    EXPECT_EQ(answer.body["error"], c.error) << c.target << ' ' << c.language;
    // The error code is the same in all languages; only the message follows the header.
    EXPECT_EQ(answer.body["message"], c.message) << c.target << ' ' << c.language;
  }
}

TEST_F(ApiTest, HostileBodiesGetErrorAnswers) {
  auto [access, refreshToken] = signIn("ann@example.com");
  // Valid brackets, 200 levels deep: the body must be refused without trouble from the depth.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // Broken JSON, JSON that is not an object, bytes that are not UTF-8, deep nesting, a long run of
  // opening braces and a null field. All must end in a normal error answer.
  const std::string bodies[] = {"{",
                                "[]",
                                "\"text\"",
                                "{\"accessKey\":\"\xff\xfe\"}",
                                deep,
                                std::string(100000, '{'),
                                "{\"accessKey\":null}"};
  for (const std::string& body : bodies) {
    Answer answer = call("POST", "/v1/auth/key", body);
    // Only the start of the body is printed on failure, since one of them is 100000 characters
    // long.
    EXPECT_EQ(answer.status, 400) << body.substr(0, 20);
    EXPECT_TRUE(answer.body.contains("error"));
  }
  EXPECT_EQ(call("GET", "/v1/auth/me", "", "not-a-token").status, 401);
  // A percent-encoded zero byte in the id must lead to a plain 404.
  EXPECT_EQ(call("GET", "/v1/devices/%00/config?node=a", "", access).status, 404);
  // A target without a leading slash, and with spaces in it, is a bad request and not an unknown
  // path.
  EXPECT_EQ(call("GET", "not a target").status, 400);
}

TEST_F(ApiTest, ReportsAreStoredWithOrWithoutSignIn) {
  auto [access, refreshToken] = signIn("ann@example.com");
  Answer signedIn =
      call("POST", "/v1/support/reports",
           R"({"message":"no traffic\nsince noon","deviceId":"d1","meta":{"plan":"free"},"log":["a","b"]})",
           access, "ru");
  ASSERT_EQ(signedIn.status, 201) << signedIn.text;
  EXPECT_EQ(signedIn.body["message"], "Спасибо! Мы получили ваше сообщение.");
  // No token at all is fine here, as somebody who cannot sign in may still need to report a
  // problem.
  EXPECT_EQ(call("POST", "/v1/support/reports", R"({"message":"anonymous"})").status, 201);
  EXPECT_EQ(call("POST", "/v1/support/reports", R"({"message":"x","log":[1]})", access).status, 400);
  // A token that is sent but not valid is refused; the report is not quietly taken as anonymous.
  EXPECT_EQ(call("POST", "/v1/support/reports", R"({"message":"x"})", "expired-or-bad").status, 401);

  auto reports = readReports(dir.path());
  ASSERT_TRUE(reports);
  // Four reports were sent and two refused, so a refused one must leave no file behind.
  ASSERT_EQ(reports->size(), 2u);
  // They hold logs and e-mail addresses: nobody but the owner reads them.
  namespace fs = std::filesystem;
  // All group and other permission bits; masking with them must leave nothing, for the directory
  // as well as for each file.
  const fs::perms others = fs::perms::group_all | fs::perms::others_all;
  EXPECT_EQ(fs::status(dir.path() / "reports").permissions() & others, fs::perms::none);
  for (const ReportFile& report : *reports) {
    EXPECT_EQ(fs::status(report.path).permissions() & others, fs::perms::none) << report.path;
  }
  std::string listing = admin(dir.path(), {"reports"}).out;
  // The message had two lines, and the listing shows just the first, after the address of the
  // sender.
  EXPECT_NE(listing.find("ann@example.com\tno traffic\n"), std::string::npos) << listing;
  // A report sent without signing in has a dash in place of the address.
  EXPECT_NE(listing.find("-\tanonymous\n"), std::string::npos) << listing;
}

TEST_F(ApiTest, DeletedAccountCannotSignInAgain) {
  // Calls issue-code directly, not signIn, because the code itself is needed again after the
  // deletion.
  std::string code = adminLine(dir.path(), {"issue-code", "--email", "ann@example.com"});
  std::string access = call("POST", "/v1/auth/key", R"({"accessKey":")" + code + "\"}").body["accessToken"];
  // The account owns a device, so the deletion also has to cope with rows that depend on it.
  ASSERT_EQ(createDevice(access, somePublicKey).status, 201);
  EXPECT_EQ(call("DELETE", "/v1/auth/account", "", access).status, 200);
  // The session went with the account, so the token is unknown and the answer is 401.
  EXPECT_EQ(call("GET", "/v1/auth/me", "", access).status, 401);
  EXPECT_EQ(call("POST", "/v1/auth/key", R"({"accessKey":")" + code + "\"}").status, 401);
  EXPECT_EQ(admin(dir.path(), {"accounts"}).out, "");
}

TEST_F(ApiTest, LocaleIsStoredOnTheAccount) {
  auto [access, refreshToken] = signIn("ann@example.com");
  EXPECT_EQ(call("PATCH", "/v1/auth/me", R"({"locale":"uk"})", access).body["locale"], "uk");
  // Read again with a separate request, to show that the value was stored and not just echoed.
  EXPECT_EQ(call("GET", "/v1/auth/me", "", access).body["locale"], "uk");
  // German is a real language but not among those supported, and the error names the locale.
  EXPECT_EQ(call("PATCH", "/v1/auth/me", R"({"locale":"de"})", access).body["error"], "invalid_locale");
}

TEST_F(ApiTest, FreePlanUsageShowsTheAllowanceAndThrottling) {
  auto [access, refreshToken] = signIn("ann@example.com");
  // 10737418240 is 10 × 1024 × 1024 × 1024 bytes, exactly the free allowance. Usage equal to the
  // limit already counts as throttled.
  ASSERT_EQ(
      admin(dir.path(), {"account", "--email", "ann@example.com", "--used-bytes", "10737418240"}).status, 0);
  Json usage = call("GET", "/v1/auth/me", "", access).body["usage"];
  EXPECT_EQ(usage["limited"], true);
  EXPECT_EQ(usage["limitBytes"], 10737418240LL);
  EXPECT_EQ(usage["throttled"], true);
  EXPECT_TRUE(usage.contains("throttleKbit"));
  // The used bytes stay as they were; the plan alone lifts the limit, and the limit field then
  // disappears instead of being sent as 0.
  ASSERT_EQ(admin(dir.path(), {"account", "--email", "ann@example.com", "--plan", "pro"}).status, 0);
  usage = call("GET", "/v1/auth/me", "", access).body["usage"];
  EXPECT_EQ(usage["limited"], false);
  EXPECT_FALSE(usage.contains("limitBytes"));
}

}  // namespace
}  // namespace velmo::lab
