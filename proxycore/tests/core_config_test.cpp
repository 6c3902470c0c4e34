/*
 * Checks how parseCoreConfig turns the JSON document into typed settings, and that it refuses,
 * with a telling message, what it does not support. tcpDocument builds a valid document and
 * xhttpDocument edits it into the XHTTP form; tests change their own copy, dump it to text and
 * parse that text. The refusals are a table of edits to the TCP document, each paired with a
 * fragment that the error must contain. A smaller group tests parseUserId by itself.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/hex.hpp"
#include "proxycore/config/core_config.hpp"
#include "proxycore/reality/reality_settings.hpp"

namespace velmo::proxycore {
namespace {

using nlohmann::json;

// The '-' makes this text valid as base64url but not as standard base64. The two spare bits of its
// last character are zero, so decoding and encoding it again gives the same text.
const std::string kPublicKey = "SfqWtQGPrnr8lM8NdpgfNBVbMM3Fu7aE3e-BeC6c3FI";

// The document the service writes for a raw-TCP tunnel with Vision.
json tcpDocument() {
  // The raw string is interrupted to insert the key. The user id is in upper case and the short id
  // covers only two of its eight bytes, so the test below sees how both are normalised.
  return json::parse(R"({"inbounds":[{"port":0,"protocol":"tun","settings":{"mtu":1400,"name":"velmo VPN"},
    "tag":"tun-in"}],"log":{"loglevel":"warning"},"outbounds":[{"protocol":"vless","settings":{"vnext":[{
    "address":"203.0.113.5","port":443,"users":[{"encryption":"none","flow":"xtls-rprx-vision",
    "id":"5783A3E7-E373-51CD-8642-C83782B807C5"}]}]},"streamSettings":{"network":"tcp","realitySettings":{
    "fingerprint":"chrome","publicKey":")" +
                     kPublicKey + R"(","serverName":"www.example.com","shortId":"aa12"},
    "security":"reality"},"tag":"proxy"}],"policy":{"system":{"statsOutboundDownlink":true,
    "statsOutboundUplink":true}},"stats":{}})");
}

json xhttpDocument() {
  json doc = tcpDocument();
  // A reference into `doc`, so the changes below reach the returned document; a plain `auto` would
  // edit a copy.
  auto& stream = doc["outbounds"][0]["streamSettings"];
  stream["network"] = "xhttp";
  stream["xhttpSettings"] = {{"mode", "auto"}, {"path", "/xh"}};
  // The flow has to go, because Vision is refused on any transport but raw TCP, as the
  // VisionOnXhttp case shows.
  doc["outbounds"][0]["settings"]["vnext"][0]["users"][0].erase("flow");
  return doc;
}

TEST(CoreConfig, ReadsTheTcpDocument) {
  auto config = parseCoreConfig(tcpDocument().dump());
  ASSERT_TRUE(config.has_value()) << config.error().text();
  EXPECT_EQ(config->logLevel, "warning");
  EXPECT_TRUE(config->statsEnabled);
  EXPECT_TRUE(config->statsOutboundUplink);
  EXPECT_TRUE(config->statsOutboundDownlink);
  EXPECT_EQ(config->inbound.tag, "tun-in");
  EXPECT_EQ(config->inbound.name, "velmo VPN");
  EXPECT_EQ(config->inbound.mtu, 1400);
  const VlessOutboundConfig& out = config->outbound;
  EXPECT_EQ(out.tag, "proxy");
  EXPECT_EQ(out.address, "203.0.113.5");
  EXPECT_EQ(out.port, 443);
  // The hyphens and the upper case of the document are gone: the id is held as 16 bytes.
  EXPECT_EQ(toHex(out.userId), "5783a3e7e37351cd8642c83782b807c5");
  EXPECT_EQ(out.flow, "xtls-rprx-vision");
  EXPECT_EQ(out.transport, Transport::raw);
  EXPECT_FALSE(out.xhttp.has_value());
  EXPECT_EQ(out.reality.serverName, "www.example.com");
  // The parsed key is bytes, so it is encoded again to compare it with the text in the document.
  EXPECT_EQ(reality::encodePublicKey(out.reality.publicKey), kPublicKey);
  // The two given bytes come first and six zero bytes fill the rest.
  EXPECT_EQ(toHex(out.reality.shortId), "aa12000000000000");
}

TEST(CoreConfig, ReadsTheXhttpDocument) {
  auto config = parseCoreConfig(xhttpDocument().dump());
  ASSERT_TRUE(config.has_value()) << config.error().text();
  EXPECT_EQ(config->outbound.transport, Transport::xhttp);
  ASSERT_TRUE(config->outbound.xhttp.has_value());
  // "/xh" gains a closing slash.
  EXPECT_EQ(config->outbound.xhttp->path, "/xh/");
  EXPECT_EQ(config->outbound.xhttp->mode, "auto");
  // A missing flow is read as an empty string, not as an error.
  EXPECT_EQ(config->outbound.flow, "");
}

// Every XHTTP key the client honours is read, from the settings or, when present, from "extra" alone.
TEST(CoreConfig, ReadsTheXhttpKeysItHonours) {
  json doc = xhttpDocument();
  doc["outbounds"][0]["streamSettings"]["xhttpSettings"] = {{"path", "xh"},
                                                            {"mode", "packet-up"},
                                                            {"host", "cdn.example"},
                                                            {"xPaddingBytes", "300-200"},
                                                            {"scMaxEachPostBytes", 50000},
                                                            {"scMinPostsIntervalMs", "10-20"},
                                                            {"noGRPCHeader", true},
                                                            {"xPaddingObfsMode", false},
                                                            {"noSSEHeader", true},
                                                            {"headers", {{"X-Tenant", "blue"}}}};
  auto config = parseCoreConfig(doc.dump());
  ASSERT_TRUE(config.has_value()) << config.error().text();
  const XhttpConfig& x = *config->outbound.xhttp;
  // "xh" gains a slash at both ends, giving the same path as "/xh" does.
  EXPECT_EQ(x.path, "/xh/");
  EXPECT_EQ(x.mode, "packet-up");
  EXPECT_EQ(x.host, "cdn.example");
  // The bounds were written as "300-200" and are put in ascending order.
  EXPECT_EQ(x.paddingBytes.min, 200u);
  EXPECT_EQ(x.paddingBytes.max, 300u);
  // A plain number stands for a range whose two ends are equal.
  EXPECT_EQ(x.maxEachPostBytes.min, 50000u);
  EXPECT_EQ(x.maxEachPostBytes.max, 50000u);
  EXPECT_EQ(x.minPostsIntervalMs.min, 10u);
  EXPECT_EQ(x.minPostsIntervalMs.max, 20u);
  EXPECT_TRUE(x.noGrpcHeader);
  // Header names are lower-cased, while the value stays as written.
  EXPECT_EQ(x.headers, (std::vector<std::pair<std::string, std::string>>{{"x-tenant", "blue"}}));

  // The path stays outside "extra" and the ranges go inside. The cases XhttpKeyBesideExtra and
  // XhttpPathInsideExtra cover the opposite placements, which are errors.
  doc["outbounds"][0]["streamSettings"]["xhttpSettings"] = {
      {"path", "/xh"}, {"extra", {{"xPaddingBytes", "500"}, {"scMinPostsIntervalMs", "0-50"}}}};
  config = parseCoreConfig(doc.dump());
  ASSERT_TRUE(config.has_value()) << config.error().text();
  EXPECT_EQ(config->outbound.xhttp->paddingBytes.min, 500u);
  EXPECT_EQ(config->outbound.xhttp->paddingBytes.max, 500u);
  // "0-50" therefore ends as a maximum of 0, not 50. Padding is treated differently: "0-100" for
  // xPaddingBytes is refused.
  EXPECT_EQ(config->outbound.xhttp->minPostsIntervalMs.max, 0u) << "a range from 0 means no pause";
  EXPECT_EQ(config->outbound.xhttp->maxEachPostBytes.max, 1000000u) << "defaults for what extra leaves out";
}

// The reference's spider parameters leave spiderX's query; the delay before giving up is kept.
TEST(CoreConfig, SpiderXKeepsItsPathAndTheReturnDelay) {
  json doc = tcpDocument();
  doc["outbounds"][0]["streamSettings"]["realitySettings"]["spiderX"] =
      "/news/index.html?r=200-100&lang=en&c=0";
  auto config = parseCoreConfig(doc.dump());
  ASSERT_TRUE(config.has_value()) << config.error().text();
  // `r` and `c` are removed and `lang` stays in the query. `c` is accepted only because it is 0;
  // the SpiderCrawl case refuses "2-4".
  EXPECT_EQ(config->outbound.reality.spiderX, "/news/index.html?lang=en");
  ASSERT_TRUE(config->outbound.reality.spiderReturnDelayMs.has_value());
  // From "r=200-100": the bounds are put in order here too, and read as milliseconds.
  EXPECT_EQ(config->outbound.reality.spiderReturnDelayMs->min, 100u);
  EXPECT_EQ(config->outbound.reality.spiderReturnDelayMs->max, 200u);
}

TEST(CoreConfig, DefaultsAndAliases) {
  json doc = tcpDocument();
  doc["inbounds"][0]["settings"].erase("name");
  doc["inbounds"][0]["settings"].erase("mtu");
  auto& reality = doc["outbounds"][0]["streamSettings"]["realitySettings"];
  reality.erase("publicKey");
  // "password" is another name for the public key, and the only one given here, since "publicKey"
  // has just been erased.
  reality["password"] = kPublicKey;
  // Empty strings are set here, not missing keys: both must still lead to the defaults checked
  // below.
  reality["fingerprint"] = "";
  reality["serverName"] = "";
  // "raw" is accepted as well as the "tcp" that tcpDocument uses.
  doc["outbounds"][0]["streamSettings"]["network"] = "raw";
  auto config = parseCoreConfig(doc.dump());
  ASSERT_TRUE(config.has_value()) << config.error().text();
  EXPECT_EQ(config->inbound.name, "xray0");
  EXPECT_EQ(config->inbound.mtu, 1500);
  EXPECT_EQ(config->outbound.reality.fingerprint, tls::Fingerprint::chrome);
  EXPECT_EQ(config->outbound.reality.serverName, "203.0.113.5") << "the dial address stands in for the SNI";
}

TEST(CoreConfig, UserIdForms) {
  // 32 hex digits without hyphens are taken as a UUID and not as a name to hash.
  EXPECT_EQ(toHex(*parseUserId("5783a3e7e37351cd8642c83782b807c5")), "5783a3e7e37351cd8642c83782b807c5");
  // Name-based ids: SHA-1 of 16 zero bytes and the text, with the version and variant bits set.
  const auto mapped = parseUserId("example");
  ASSERT_TRUE(mapped.has_value());
  // The high nibble of byte 6 is the UUID version, 5 for SHA-1 names. Below, the top two bits of
  // byte 8 must be binary 10, the standard variant.
  EXPECT_EQ((*mapped)[6] >> 4, 5);
  EXPECT_EQ((*mapped)[8] >> 6, 2);
  // The mapping has to be repeatable, and one changed letter must give another id.
  EXPECT_EQ(*mapped, *parseUserId("example"));
  EXPECT_NE(*mapped, *parseUserId("examplf"));
  // In turn: nothing at all; 31 characters, one short of a bare UUID; a UUID with a 'z' among its
  // digits; and one with the right length and number of hyphens, but in the wrong places.
  for (const char* bad : {"", "0123456789012345678901234567890", "5783a3e7-e373-51cd-8642-c83782b807cz",
                          "5783a3e7e373-51cd-8642-c83782b807c5-"}) {
    EXPECT_FALSE(parseUserId(bad).has_value()) << bad;
  }
}

// One row of the table below. `name` becomes part of the gtest name, so it must be unique and hold
// only letters, digits and underscores. `edit` breaks a valid document, and `expected` is a
// fragment of the message, not the whole of it.
struct BadCase {
  const char* name;
  std::function<void(json&)> edit;
  const char* expected;
};

class CoreConfigRejects : public ::testing::TestWithParam<BadCase> {};

// Every row starts from a fresh document, so the edits cannot affect one another.
TEST_P(CoreConfigRejects, WithAClearError) {
  json doc = tcpDocument();
  GetParam().edit(doc);
  auto config = parseCoreConfig(doc.dump());
  ASSERT_FALSE(config.has_value());
  EXPECT_NE(config.error().text().find(GetParam().expected), std::string::npos) << config.error().text();
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(config.error().text().rfind("proxy core configuration: ", 0), 0u);
}

// These helpers return references into `doc`, so assigning through them edits the caller's
// document. The non-const operator[] inserts a missing key, which lets a row add settings such as
// "spiderX".
auto& outbound(json& doc) { return doc["outbounds"][0]; }
auto& user(json& doc) { return outbound(doc)["settings"]["vnext"][0]["users"][0]; }
auto& realitySettings(json& doc) { return outbound(doc)["streamSettings"]["realitySettings"]; }
// Turns the document into an XHTTP one with these settings.
std::function<void(json&)> xhttpSettings(json settings) {
  // The settings are captured by value because the function runs later, when the parameter no
  // longer exists.
  return [settings](json& d) {
    // Without this the row would meet the Vision error and not the XHTTP error it is meant to
    // show.
    user(d).erase("flow");
    outbound(d)["streamSettings"]["network"] = "xhttp";
    outbound(d)["streamSettings"]["xhttpSettings"] = settings;
  };
}

// Each row changes a document that otherwise parses, so the error can be traced to its edit. Some
// values sit close to valid ones: 70000 is beyond the 65535 a port can hold, "TCP" differs from
// "tcp" only in case, "abc" has an odd number of digits, and the key of StandardBase64Key has '+'
// where kPublicKey has '-'. A new row needs a fragment specific enough that another error would
// not match it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreConfigRejects,
    ::testing::Values(
        BadCase{"TwoOutbounds", [](json& d) { d["outbounds"].push_back(d["outbounds"][0]); },
                "exactly one object"},
        BadCase{"NotVless", [](json& d) { outbound(d)["protocol"] = "vmess"; }, "\"vmess\" is not supported"},
        BadCase{"NotTun", [](json& d) { d["inbounds"][0]["protocol"] = "socks"; },
                "\"socks\" is not supported"},
        BadCase{"BadPort", [](json& d) { outbound(d)["settings"]["vnext"][0]["port"] = 70000; }, "\"port\""},
        BadCase{"Encryption", [](json& d) { user(d)["encryption"] = "aes"; },
                "\"encryption\" must be \"none\""},
        BadCase{"Flow", [](json& d) { user(d)["flow"] = "xtls-rprx-direct"; }, "flow \"xtls-rprx-direct\""},
        BadCase{"UserId", [](json& d) { user(d)["id"] = std::string(31, 'a'); }, "VLESS user id"},
        BadCase{"Network", [](json& d) { outbound(d)["streamSettings"]["network"] = "TCP"; },
                "network \"TCP\""},
        BadCase{"Security", [](json& d) { outbound(d)["streamSettings"]["security"] = "tls"; },
                "security \"tls\""},
        BadCase{
            "StandardBase64Key",
            [](json& d) { realitySettings(d)["publicKey"] = "SfqWtQGPrnr8lM8NdpgfNBVbMM3Fu7aE3e+BeC6c3FI"; },
            "unpadded base64url"},
        BadCase{"NoKey", [](json& d) { realitySettings(d).erase("publicKey"); }, "needs \"password\""},
        BadCase{"OddShortId", [](json& d) { realitySettings(d)["shortId"] = "abc"; }, "short id \"abc\""},
        BadCase{"Fingerprint", [](json& d) { realitySettings(d)["fingerprint"] = "firefox"; },
                "fingerprint \"firefox\" is not supported"},
        BadCase{"VisionOnXhttp",
                [](json& d) {
                  // The flow is left in place here, since its combination with XHTTP is what must
                  // be refused.
                  outbound(d)["streamSettings"]["network"] = "xhttp";
                  outbound(d)["streamSettings"]["xhttpSettings"] = {{"path", "/xh"}};
                },
                "Vision flow works only on raw TCP"},
        BadCase{"XhttpMode",
                [](json& d) {
                  // Here the flow is removed, so that the unknown mode is the only thing wrong.
                  user(d).erase("flow");
                  outbound(d)["streamSettings"]["network"] = "xhttp";
                  outbound(d)["streamSettings"]["xhttpSettings"] = {{"path", "/xh"}, {"mode", "fast"}};
                },
                "XHTTP mode \"fast\""},
        BadCase{"MlDsa65Verify",
                [](json& d) { realitySettings(d)["mldsa65Verify"] = std::string(2603, 'A'); },
                "\"mldsa65Verify\" is set, but ML-DSA-65 verification is not supported"},
        BadCase{"SpiderCrawl", [](json& d) { realitySettings(d)["spiderX"] = "/?c=2-4"; },
                "\"spiderX\" parameter \"c\" is not supported"},
        BadCase{"SpiderParameterNotARange", [](json& d) { realitySettings(d)["spiderX"] = "/?r=soon"; },
                "\"spiderX\" parameter \"r\": \"soon\" is not a number"},
        BadCase{"XhttpPathWithQuery", xhttpSettings({{"path", "/xh?ed=2048"}}),
                "xhttp path \"/xh?ed=2048\" has a query string"},
        BadCase{"XhttpObfuscatedPadding", xhttpSettings({{"path", "/xh"}, {"xPaddingObfsMode", true}}),
                "XHTTP setting \"xPaddingObfsMode\" is not supported"},
        BadCase{"XhttpUnknownKey", xhttpSettings({{"path", "/xh"}, {"xmux", {{"maxConnections", 1}}}}),
                "XHTTP setting \"xmux\" is not supported"},
        BadCase{"XhttpUnknownKeyInExtra", xhttpSettings({{"path", "/xh"}, {"extra", {{"xmux", {}}}}}),
                "XHTTP setting \"xmux\" is not supported"},
        BadCase{"XhttpHostHeader", xhttpSettings({{"path", "/xh"}, {"headers", {{"Host", "a.example"}}}}),
                "\"headers\" can't contain \"host\""},
        BadCase{"XhttpOtherBrowser",
                xhttpSettings({{"path", "/xh"}, {"headers", {{"User-Agent", "firefox"}}}}),
                "User-Agent \"firefox\" is not supported"},
        BadCase{"XhttpKeyBesideExtra",
                xhttpSettings({{"path", "/xh"}, {"xPaddingBytes", "100-200"}, {"extra", json::object()}}),
                "\"xPaddingBytes\" is ignored beside \"extra\""},
        BadCase{"XhttpPathInsideExtra", xhttpSettings({{"path", "/xh"}, {"extra", {{"path", "/other"}}}}),
                "\"path\" is ignored inside \"extra\""},
        BadCase{"XhttpPaddingDisabled", xhttpSettings({{"path", "/xh"}, {"xPaddingBytes", "0-100"}}),
                "\"xPaddingBytes\" cannot be disabled"},
        BadCase{"XhttpPaddingNotARange", xhttpSettings({{"path", "/xh"}, {"xPaddingBytes", "lots"}}),
                "XHTTP \"xPaddingBytes\": \"lots\" is not a number or a range"},
        BadCase{"WrongType", [](json& d) { realitySettings(d)["serverName"] = 5; },
                "\"serverName\" must be a string"},
        BadCase{"StatsFlagType", [](json& d) { d["policy"]["system"]["statsOutboundUplink"] = "yes"; },
                "must be true or false"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The text breaks off inside an array. The whole message is compared, so the parser's own details
// must not leak into it. The table's tests run under Cases/CoreConfigRejects, so this plain TEST
// does not clash with their fixture.
TEST(CoreConfigRejects, MalformedJson) {
  auto config = parseCoreConfig("{\"inbounds\": [");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().text(), "proxy core configuration: not a JSON object");
}

}  // namespace
}  // namespace velmo::proxycore
