// The proxy core's JSON configuration: the checks in their order with their messages, and the exact
// documents for both transports, which the core's own reader must accept.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "proxycore/config/core_config.hpp"
#include "service/tunnelcore/client_config.hpp"

namespace velmo::tunnelcore {
namespace {

constexpr const char* kUuid = "6f1e3a52-8c1d-4f7b-9e2a-1d5c7b9e0f31";
// An X25519 public key in base64url, as REALITY nodes print it.
constexpr const char* kPublicKey = "Ewwtob9UBIcN1GsTnKUaBQWCxR7DzvkiHmCxVJd8_m0";

// A set of parameters that passes each check, from which a case changes what it needs. A failure
// can then be put down to that change alone.
Params validParams() {
  Params params = NewParams();
  params.Address = "203.0.113.7";
  params.Port = 8443;
  params.UUID = kUuid;
  params.PublicKey = kPublicKey;
  params.ShortID = "0123abcd";
  params.ServerName = "www.example.com";
  params.TunName = "velmo VPN";
  return params;
}

// The change edits a valid set in place; the error is the full message expected, compared for
// equality.
struct Case {
  std::string name;
  std::function<void(Params&)> change;
  std::string error;  // empty: accepted
};

class ClientConfigCheck : public ::testing::TestWithParam<Case> {};

// Accepted means two things here: ClientConfig returns a document, and the core's own parser can
// read it. That catches a document which is well-formed JSON but not a configuration the core
// knows.
TEST_P(ClientConfigCheck, AcceptsOrNamesTheFirstFault) {
  Params params = validParams();
  GetParam().change(params);
  auto config = ClientConfig(&params);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(config.has_value()) << config.error().text();
    EXPECT_TRUE(proxycore::parseCoreConfig(*config).has_value()) << *config;
  } else {
    ASSERT_FALSE(config.has_value()) << *config;
    EXPECT_EQ(config.error().text(), GetParam().error);
  }
}

const std::string kBadPath = "некорректный путь XHTTP";
const std::string kBadShortId = "некорректный shortId Reality";

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientConfigCheck,
    ::testing::Values(
        Case{"Valid", [](Params&) {}, ""},
        Case{"HostName", [](Params& p) { p.Address = "node.example"; }, "адрес ноды должен быть IP-адресом"},
        Case{"EmptyAddress", [](Params& p) { p.Address = ""; }, "адрес ноды должен быть IP-адресом"},
        Case{"Ipv6Address", [](Params& p) { p.Address = "2001:db8::7"; }, ""},
        Case{"PortZero", [](Params& p) { p.Port = 0; }, "некорректный порт ноды"},
        Case{"Port65536", [](Params& p) { p.Port = 65536; }, "некорректный порт ноды"},
        Case{"Port65535", [](Params& p) { p.Port = 65535; }, ""},
        Case{"UpperCaseUuid", [](Params& p) { p.UUID = "6F1E3A52-8C1D-4F7B-9E2A-1D5C7B9E0F31"; }, ""},
        Case{"UuidWithoutDashes", [](Params& p) { p.UUID = "6f1e3a528c1d4f7b9e2a1d5c7b9e0f31"; },
             "некорректный идентификатор устройства для XRay"},
        Case{"UuidWithTrailingText", [](Params& p) { p.UUID += "0"; },
             "некорректный идентификатор устройства для XRay"},
        Case{"NoPublicKey", [](Params& p) { p.PublicKey = ""; }, "не хватает параметров Reality"},
        Case{"NoServerNameEvenWithKey", [](Params& p) { p.ServerName = ""; },
             "не хватает параметров Reality"},
        Case{"EmptyShortId", [](Params& p) { p.ShortID = ""; }, ""},
        Case{"ShortIdOf16", [](Params& p) { p.ShortID = "0123456789abcdef"; }, ""},
        Case{"ShortIdOf17", [](Params& p) { p.ShortID = "0123456789abcdef0"; }, kBadShortId},
        Case{"ShortIdNotHex", [](Params& p) { p.ShortID = "0123abcg"; }, kBadShortId},
        Case{"TcpByName", [](Params& p) { p.Network = "tcp"; }, ""},
        Case{"UpperCaseTcp", [](Params& p) { p.Network = "TCP"; }, "неизвестный транспорт XRay"},
        Case{"Websocket", [](Params& p) { p.Network = "ws"; }, "неизвестный транспорт XRay"},
        Case{"XhttpWithoutPath",
             [](Params& p) {
               p.Network = "xhttp";
               p.XHTTPPath = "";
             },
             kBadPath},
        Case{"XhttpPathWithoutSlash",
             [](Params& p) {
               p.Network = "xhttp";
               // Has no leading slash, which is refused even though the characters are fine.
               p.XHTTPPath = "xh";
             },
             kBadPath},
        Case{"XhttpPathOnlySlash",
             [](Params& p) {
               p.Network = "xhttp";
               // A lone slash has nothing after it, and at least one character is needed.
               p.XHTTPPath = "/";
             },
             kBadPath},
        Case{"XhttpPathOf100",
             [](Params& p) {
               p.Network = "xhttp";
               // The limit counts what follows the slash, so the longest accepted path has 101
               // characters in total.
               p.XHTTPPath = "/" + std::string(100, 'a');
             },
             ""},
        Case{"XhttpPathOf101",
             [](Params& p) {
               p.Network = "xhttp";
               // One character more than the limit: 101 after the slash, 102 in total.
               p.XHTTPPath = "/" + std::string(101, 'a');
             },
             kBadPath},
        Case{"XhttpPathWithQuery",
             [](Params& p) {
               p.Network = "xhttp";
               // The question mark is outside the accepted characters, so a query cannot be
               // carried in the path.
               p.XHTTPPath = "/xh?x=1";
             },
             kBadPath},
        Case{"TcpIgnoresABadPath", [](Params& p) { p.XHTTPPath = "no slash"; }, ""},
        // Each check comes before the next one: with everything wrong the address is named.
        Case{"OrderAddressFirst",
             [](Params& p) {
               // Replaces the whole set with a bare Params, not with NewParams, so the later
               // fields are not filled in with valid values either.
               p = Params{};
               p.Address = "x";
               p.Port = 0;
             },
             "адрес ноды должен быть IP-адресом"},
        Case{"OrderPortBeforeUuid",
             [](Params& p) {
               // Negative, so the check has to cover the lower side as well as values above 65535.
               // The UUID is broken too, and the port must still be the one named.
               p.Port = -1;
               p.UUID = "";
             },
             "некорректный порт ноды"},
        Case{"OrderUuidBeforeReality",
             [](Params& p) {
               p.UUID = "";
               p.PublicKey = "";
             },
             "некорректный идентификатор устройства для XRay"},
        Case{"OrderRealityBeforeShortId",
             [](Params& p) {
               // Two faults at once: the missing server name must be reported, not the short ID.
               p.ServerName = "";
               p.ShortID = "zz";
             },
             "не хватает параметров Reality"},
        Case{"OrderShortIdBeforeTransport",
             [](Params& p) {
               // The short ID and the transport are both wrong. Moving the transport check ahead
               // of the short ID check would change the message and fail this case.
               p.ShortID = "zz";
               p.Network = "quic";
             },
             kBadShortId},
        Case{"NotUtf8", [](Params& p) { p.ServerName = "www.\xff.com"; },
             "конфигурация XRay: [json.exception.type_error.316] invalid UTF-8 byte at index 4: 0xFF"}),
    [](const auto& test) { return test.param.name; });

// A null pointer gives an ordinary error with its own message and is not dereferenced.
TEST(ClientConfig, NoParameters) {
  auto config = ClientConfig(nullptr);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().text(), "нет параметров подключения");
}

TEST(ClientConfig, TcpDocument) {
  const Params params = validParams();
  auto config = ClientConfig(&params);
  ASSERT_TRUE(config.has_value()) << config.error().text();
  // Comparing the whole text works because the JSON library writes object keys in sorted order, so
  // the order in which the code fills them does not matter. A new or renamed key has to be added
  // here at its sorted place.
  EXPECT_EQ(
      *config,
      R"({"inbounds":[{"port":0,"protocol":"tun","settings":{"mtu":1500,"name":"velmo VPN"},"tag":"tun-in"}],)"
      R"("log":{"loglevel":"warning"},)"
      R"("outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"203.0.113.7","port":8443,)"
      R"("users":[{"encryption":"none","flow":"xtls-rprx-vision","id":"6f1e3a52-8c1d-4f7b-9e2a-1d5c7b9e0f31"}]}]},)"
      R"("streamSettings":{"network":"tcp","realitySettings":{"fingerprint":"chrome",)"
      R"("publicKey":"Ewwtob9UBIcN1GsTnKUaBQWCxR7DzvkiHmCxVJd8_m0","serverName":"www.example.com",)"
      R"("shortId":"0123abcd"},"security":"reality"},"tag":"proxy"}],)"
      R"("policy":{"system":{"statsOutboundDownlink":true,"statsOutboundUplink":true}},"stats":{}})");
}

TEST(ClientConfig, XhttpDocumentHasNoFlowAndModeAuto) {
  Params params = validParams();
  params.Network = "xhttp";
  // Covers a digit, each of the marks "-", ".", "_" and "~", and a second slash inside the path,
  // so these must stay accepted.
  params.XHTTPPath = "/xh-9.a_b~c/d";
  params.ShortID = "";
  // With no adapter name given the document carries "xray0", and the MTU of 0 below becomes 1500.
  params.TunName = "";
  params.MTU = 0;
  auto config = ClientConfig(&params);
  ASSERT_TRUE(config.has_value()) << config.error().text();
  // The user entry has no "flow" key at all here, where the TCP document has one; the path sits in
  // its own "xhttpSettings" object.
  EXPECT_EQ(
      *config,
      R"({"inbounds":[{"port":0,"protocol":"tun","settings":{"mtu":1500,"name":"xray0"},"tag":"tun-in"}],)"
      R"("log":{"loglevel":"warning"},)"
      R"("outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"203.0.113.7","port":8443,)"
      R"("users":[{"encryption":"none","id":"6f1e3a52-8c1d-4f7b-9e2a-1d5c7b9e0f31"}]}]},)"
      R"("streamSettings":{"network":"xhttp","realitySettings":{"fingerprint":"chrome",)"
      R"("publicKey":"Ewwtob9UBIcN1GsTnKUaBQWCxR7DzvkiHmCxVJd8_m0","serverName":"www.example.com",)"
      R"("shortId":""},"security":"reality","xhttpSettings":{"mode":"auto","path":"/xh-9.a_b~c/d"}},)"
      R"("tag":"proxy"}],)"
      R"("policy":{"system":{"statsOutboundDownlink":true,"statsOutboundUplink":true}},"stats":{}})");
  // Read back through the core's parser to check the meaning as well as the text: the missing
  // "flow" key arrives as an empty string.
  auto read = proxycore::parseCoreConfig(*config);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->outbound.transport, proxycore::Transport::xhttp);
  EXPECT_EQ(read->outbound.flow, "");
  EXPECT_EQ(read->inbound.name, "xray0");
}

TEST(ClientConfig, TextIsEscaped) {
  Params params = validParams();
  // The quotes and braces would end the string and open a new key "x" if the value were pasted
  // into the text as it is.
  params.Fingerprint = "chrome\"},\"x\":{\"";
  auto config = ClientConfig(&params);
  ASSERT_TRUE(config.has_value());
  // The quotes come out with backslashes, so the whole value stays one string under "fingerprint"
  // and adds no key to the document.
  EXPECT_NE(config->find(R"("fingerprint":"chrome\"},\"x\":{\"")"), std::string::npos) << *config;
}

}  // namespace
}  // namespace velmo::tunnelcore
