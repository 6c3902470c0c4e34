/*
 * Turns JSON request bodies into WireGuard and Xray requests and compares the results with whole
 * expected structs. A table drives the WireGuard decoder through key matching, nulls, unknown
 * keys, trailing data and malformed input, with an empty expectation meaning refusal. The Xray
 * test covers its own set of keys, and the last test runs both decoders against the shared body
 * size limit.
 */
#include "service/cmd/request_decoding.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace velmo::cmd {
namespace {

// nullopt: the body must fail to decode.
struct WgCase {
  std::string body;
  std::optional<WgRequest> expected;
};

// Starts from a default request and lets the case change single fields, so comparing whole structs
// also proves that the other fields kept their defaults. The parameter is a plain function
// pointer, so a lambda passed here can't capture anything.
WgRequest with(void (*fill)(WgRequest&)) {
  WgRequest request;
  fill(request);
  return request;
}

// A whole number must also be written as an integer: 1.0 and 1e3 are refused like 1.5.
// 9223372036854775808 is one more than a signed 64-bit integer can hold.
TEST(DecodeWgRequest, FollowsTheDecodingRules) {
  const std::vector<WgCase> cases = {
      {R"({"privateKey":"k","peerPublicKey":"p","presharedKey":"s","endpoint":"e:1","addressV4":"10.0.0.2",
           "addressV6":"fd00::2","dns":"1.1.1.1","mtu":1280,"nodeCode":"n","obfuscation":"jc=1"})",
       WgRequest{"k", "p", "s", "e:1", "10.0.0.2", "fd00::2", "1.1.1.1", 1280, "n", "jc=1"}},
      // Keys without regard to case; the last matching key wins; null leaves a field as it is.
      {R"({"ENDPOINT":"a:1","Endpoint":"b:2"})", with([](WgRequest& r) { r.endpoint = "b:2"; })},
      {R"({"endpoint":"a:1","endpoint":null})", with([](WgRequest& r) { r.endpoint = "a:1"; })},
      {R"({"mtu":null,"nodeCode":null})", WgRequest{}},
      {R"({"mtu":-5})", with([](WgRequest& r) { r.mtu = -5; })},
      {R"({"mtu":-0})", WgRequest{}},
      // Unknown keys of any shape are skipped.
      {R"({"routes":{"deep":[1,2.5,{"x":null}],"t":true},"nodeCode":"n","killSwitch":false})",
       with([](WgRequest& r) { r.nodeCode = "n"; })},
      // Only the first value counts.
      {R"({"nodeCode":"n"} then anything {)", with([](WgRequest& r) { r.nodeCode = "n"; })},
      {R"({"nodeCode":"n"}{"nodeCode":"m"})", with([](WgRequest& r) { r.nodeCode = "n"; })},
      {"  \n{\"nodeCode\":\"\\u003c\\u00e9\"}", with([](WgRequest& r) { r.nodeCode = "<\xc3\xa9"; })},
      {"null", WgRequest{}},
      // Failures.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"{", std::nullopt},
      {R"({"nodeCode":"n",})", std::nullopt},
      {"[]", std::nullopt},
      {R"("text")", std::nullopt},
      {"5", std::nullopt},
      {"true", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {R"({"mtu":1.5})", std::nullopt},
      {R"({"mtu":1.0})", std::nullopt},
      {R"({"mtu":1e3})", std::nullopt},
      {R"({"mtu":"1400"})", std::nullopt},
      {R"({"mtu":true})", std::nullopt},
      {R"({"mtu":9223372036854775808})", std::nullopt},
      {R"({"endpoint":5})", std::nullopt},
      {R"({"endpoint":false})", std::nullopt},
      {R"({"endpoint":["a:1"]})", std::nullopt},
      {R"({"endpoint":{}})", std::nullopt},
      {"{\"nodeCode\":\"\xff\"}", std::nullopt},
      {"{\"nodeCode\":\"a\nb\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto decoded = decodeWgRequest(c.body);
    if (!c.expected) {
      EXPECT_FALSE(decoded);
    } else {
      // The assertion has to stop the test here, because the next line dereferences the result.
      ASSERT_TRUE(decoded) << decoded.error().text();
      EXPECT_EQ(*decoded, *c.expected);
    }
  }
}

TEST(DecodeXrayRequest, ReadsEveryKey) {
  auto decoded = decodeXrayRequest(
      R"({"uuid":"u","endpoint":"e:443","publicKey":"pk","shortId":"ab","SNI":"s","flow":"f","fingerprint":"fp",
          "nodeCode":"n","network":"xhttp","xhttpPath":"/p","probeUrl":"https://x/p","mtu":"ignored"})");
  ASSERT_TRUE(decoded) << decoded.error().text();
  // The upper-case "SNI" fills the field, and the text given for mtu does no harm because this
  // request has no such key; the WireGuard decoder refuses the same type.
  EXPECT_EQ(*decoded,
            (XrayRequest{"u", "e:443", "pk", "ab", "s", "f", "fp", "n", "xhttp", "/p", "https://x/p"}));
  EXPECT_FALSE(decodeXrayRequest(R"({"sni":1})"));
}

TEST(DecodeRequests, BodyLimit) {
  // A value that ends within the limit decodes, however much follows it.
  std::string body = R"({"nodeCode":"n"})";
  // The padding puts the body 70000 bytes over the limit, but the object itself ends after 16.
  body.resize(kBodyLimit + 70000, ' ');
  EXPECT_TRUE(decodeWgRequest(body));
  EXPECT_TRUE(decodeXrayRequest(body));
  // One that needs a byte more than the limit fails.
  std::string open = R"({"nodeCode":")";
  // Two bytes are left for the closing quote and brace, so the first body below is exactly as long
  // as the limit. One more "n" pushes the brace past it, and the object never ends within the part
  // that counts.
  open.resize(kBodyLimit - 2, 'n');
  EXPECT_TRUE(decodeWgRequest(open + "\"}"));
  EXPECT_FALSE(decodeWgRequest(open + "n\"}"));
  EXPECT_FALSE(decodeXrayRequest(open + "n\"}"));
}

}  // namespace
}  // namespace velmo::cmd
