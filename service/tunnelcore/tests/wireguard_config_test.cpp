#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "service/tunnelcore/wireguard_config.hpp"

namespace velmo::tunnelcore {
namespace {

using Lines = std::vector<std::string>;

// Each base64 constant is followed by the hex expected for the same bytes; the two must be changed
// together.
constexpr const char* kPrivateKey = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=";
constexpr const char* kPrivateHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kPeerKey = "ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoM=";
constexpr const char* kPeerHex = "6465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f80818283";
constexpr const char* kPresharedKey = "//////////////////////////////////////////8=";
constexpr const char* kPresharedHex = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
// 31 bytes encode to 42 characters and two "=", 32 bytes to 43 and one, and 33 bytes to 44 and
// none. All three are 44 characters long, so checking the length of the text is not enough to
// refuse this key and the next.
constexpr const char* k31ByteKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
constexpr const char* k33ByteKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// A set of parameters that uapiConfig accepts. Tests change single fields of a copy, so an error
// can be traced to the field that was changed.
WGParams validParams() {
  return {.PrivateKey = kPrivateKey,
          .PeerPublicKey = kPeerKey,
          .PresharedKey = {},
          .Endpoint = "198.51.100.7:51820",
          .PersistentKeepalive = 25,
          .Obfuscation = {}};
}

// Gives a fixed text on success, so a value that was wrongly accepted shows as a mismatch and
// error() is not called on a good result.
std::string errorOf(const Result<std::string>& result) {
  return result ? "(no error)" : result.error().text();
}

// ---- obfuscationLines ----

struct ObfuscationCase {
  // Becomes the test's name once other characters are replaced by "_", so labels must still differ
  // after that replacement.
  const char* label;
  std::string text;
  Lines lines;        // when accepted
  // Also selects the branch of the test: empty means the text must be accepted. A case with
  // neither lines nor error, such as the empty text, expects success with an empty list.
  std::string error;  // when refused
};

std::string longPacketValue(size_t bytes) {
  // "<b 0x" + hex + ">" and "<t>" as filler, to reach an exact length with a valid form.
  std::string value = "<b 0x";
  // "<b 0x" and ">" take 6 characters, and "<t>" takes 3 more. The digits must come out even,
  // since an odd number is refused: 4096 - 6 = 4090, and 4097 - 9 = 4088. The smallest usable
  // sizes are 8 and 11, which leave two digits; below 6, or 9 for odd sizes, the unsigned
  // subtraction would wrap.
  const size_t hexDigits = bytes % 2 == 0 ? bytes - 6 : bytes - 9;
  value.append(hexDigits, 'a');
  value += ">";
  if (bytes % 2 != 0) value += "<t>";
  return value;
}

// Pieces end at a line feed or comma. An empty piece is dropped before trimming, so a lone blank
// is refused instead. Trimming applies to the whole piece, not around "=": "jc = 4" has the
// unknown key "jc ". Counts take one to five digits. Header numbers take up to ten and are not
// held to 32 bits, as 9876543210 passes. Accepted values keep their spelling, so "00000" stays as
// it is. The limit of 4096 bytes applies to the value without its "i1=".
const ObfuscationCase kObfuscationCases[] = {
    {"line feed and comma separate", "jc=4\njmin=40,jmax=70", {"jc=4", "jmin=40", "jmax=70"}, {}},
    {"empty text", "", {}, {}},
    {"empty pieces dropped", ",\n,,jc=4,\n\n", {"jc=4"}, {}},
    {"windows line ends", "jc=4\r\njmin=40\r\n", {"jc=4", "jmin=40"}, {}},
    {"piece trimmed", "  jc=4\t", {"jc=4"}, {}},
    {"no-break spaces trimmed", "\u00a0jc=4\u3000", {"jc=4"}, {}},
    {"repeated key repeated", "jc=1,jc=2", {"jc=1", "jc=2"}, {}},
    {"blank before equals: unknown key", "jc = 4", {}, "маскировка: неизвестный параметр \"jc \""},
    {"blank after equals: bad value", "jc= 4", {}, "маскировка: некорректное значение jc"},
    {"no equals, untrimmed piece quoted",
     " jc4\r\njmin=1",
     {},
     "маскировка: ожидается «ключ=значение», получено \" jc4\\r\""},
    {"blank piece has no equals",
     "jc=4, ,jmin=1",
     {},
     "маскировка: ожидается «ключ=значение», получено \" \""},
    {"unknown key", "mtu=1280", {}, "маскировка: неизвестный параметр \"mtu\""},
    {"empty key", "=5", {}, "маскировка: неизвестный параметр \"\""},
    {"key case matters", "JC=4", {}, "маскировка: неизвестный параметр \"JC\""},
    {"key quoted with escapes",
     "j\x01\"\u00a0k=1",
     {},
     "маскировка: неизвестный параметр \"j\\x01\\\"\\u00a0k\""},
    {"first error wins", "mtu=1,jc=x", {}, "маскировка: неизвестный параметр \"mtu\""},
    {"all counts",
     "jc=1,jmin=22,jmax=333,s1=4444,s2=55555,s3=0,s4=00000",
     {"jc=1", "jmin=22", "jmax=333", "s1=4444", "s2=55555", "s3=0", "s4=00000"},
     {}},
    {"count of six digits", "s1=123456", {}, "маскировка: некорректное значение s1"},
    {"empty count", "jmax=", {}, "маскировка: некорректное значение jmax"},
    {"signed count", "jc=+4", {}, "маскировка: некорректное значение jc"},
    {"headers and ranges",
     "h1=100-200,h2=4294967295,h3=1-1,h4=0123456789-9876543210",
     {"h1=100-200", "h2=4294967295", "h3=1-1", "h4=0123456789-9876543210"},
     {}},
    {"header range without start", "h1=-200", {}, "маскировка: некорректное значение h1"},
    {"header range without end", "h2=100-", {}, "маскировка: некорректное значение h2"},
    {"header of three parts", "h3=1-2-3", {}, "маскировка: некорректное значение h3"},
    {"header of eleven digits", "h4=12345678901", {}, "маскировка: некорректное значение h4"},
    {"packet tags", "i1=<b 0x0a0b><r 16><t>", {"i1=<b 0x0a0b><r 16><t>"}, {}},
    {"every tag kind",
     "i2=<b 0xA0fF><rd 1234><rc 0><r 9><t>,i5=<t>",
     {"i2=<b 0xA0fF><rd 1234><rc 0><r 9><t>", "i5=<t>"},
     {}},
    {"odd hex digits", "i1=<b 0x0a0>", {}, "маскировка: некорректное значение i1"},
    {"no hex digits", "i1=<b 0x>", {}, "маскировка: некорректное значение i1"},
    {"upper-case 0X", "i1=<b 0X0a>", {}, "маскировка: некорректное значение i1"},
    {"random length of five digits", "i3=<r 12345>", {}, "маскировка: некорректное значение i3"},
    {"tag without blank", "i3=<r16>", {}, "маскировка: некорректное значение i3"},
    {"retired counter tag", "i4=<c>", {}, "маскировка: некорректное значение i4"},
    {"text outside tags", "i4=<t>x", {}, "маскировка: некорректное значение i4"},
    {"unclosed tag", "i4=<t", {}, "маскировка: некорректное значение i4"},
    {"empty packet template", "i5=", {}, "маскировка: некорректное значение i5"},
    {"value of 4096 bytes", "i1=" + longPacketValue(4096), {"i1=" + longPacketValue(4096)}, {}},
    {"value of 4097 bytes", "i1=" + longPacketValue(4097), {}, "маскировка: некорректное значение i1"},
};

class ObfuscationLines : public ::testing::TestWithParam<ObfuscationCase> {};

TEST_P(ObfuscationLines, AcceptsOrRefusesAsListed) {
  const ObfuscationCase& c = GetParam();
  auto lines = obfuscationLines(c.text);
  if (c.error.empty()) {
    // An ASSERT, because the next line dereferences the result. The streamed text is evaluated
    // only when the check fails, so error() is not asked of a success.
    ASSERT_TRUE(lines.has_value()) << lines.error().text();
    EXPECT_EQ(*lines, c.lines);
  } else {
    ASSERT_FALSE(lines.has_value()) << "accepted";
    EXPECT_EQ(lines.error().text(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ObfuscationLines, ::testing::ValuesIn(kObfuscationCases),
                         [](const auto& test) {
                           // GoogleTest allows only letters, digits and underscores in the name of
                           // a parameterised test: "upper-case 0X" becomes "upper_case_0X".
                           std::string name;
                           for (char ch : std::string(test.param.label)) {
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char can hold.
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

// Checks the helper itself. If its lengths were off by one, the two boundary cases in the table
// would no longer sit on either side of the limit.
TEST(ObfuscationLinesTable, TestLongValuesHaveTheirLength) {
  EXPECT_EQ(longPacketValue(4096).size(), 4096u);
  EXPECT_EQ(longPacketValue(4097).size(), 4097u);
}

// ---- keyHex ----

TEST(KeyHex, GivesLowerCaseHexOfThe32Bytes) {
  // The first argument is only the key's name for error messages and has no effect on the hex.
  EXPECT_EQ(keyHex("приватный", kPrivateKey), kPrivateHex);
  EXPECT_EQ(keyHex("общий", kPresharedKey), kPresharedHex);
}

TEST(KeyHex, RefusesAnythingButStandardBase64Of32Bytes) {
  // Decoding is strict: missing padding, a trailing line feed, a leading blank, the URL alphabet
  // and a "=" in the middle are each refused, even where the rest would decode. An empty text is
  // refused as well, so a caller with an optional key has to test for empty first.
  for (std::string_view bad :
       {std::string_view(k31ByteKey), std::string_view(k33ByteKey),
        std::string_view("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"),  // no padding
        std::string_view("AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=\n"),
        std::string_view(" AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1="),
        std::string_view("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-_"),  // url alphabet
        std::string_view("AAECAwQFBgcICQoL=A0ODxAREhMUFRYXGBkaGxwdHh8="), std::string_view("")}) {
    auto hex = keyHex("ключ ноды", bad);
    ASSERT_FALSE(hex.has_value()) << bad;
    // The message names which key is wrong but does not quote it, so key material stays out of
    // error texts.
    EXPECT_EQ(hex.error().text(), "некорректный ключ WireGuard: ключ ноды");
  }
}

// ---- uapiConfig ----

TEST(UapiConfig, WritesTheSetTextInItsFixedOrder) {
  WGParams params = validParams();
  params.PresharedKey = kPresharedKey;
  params.Obfuscation = "jc=4\njmin=40,jmax=70";
  EXPECT_EQ(uapiConfig(&params), std::string("private_key=") + kPrivateHex +
                                     "\n"
                                     "jc=4\n"
                                     "jmin=40\n"
                                     "jmax=70\n"
                                     "replace_peers=true\n"
                                     "public_key=" +
                                     kPeerHex +
                                     "\n"
                                     "preshared_key=" +
                                     kPresharedHex +
                                     "\n"
                                     "endpoint=198.51.100.7:51820\n"
                                     "persistent_keepalive_interval=25\n"
                                     "replace_allowed_ips=true\n"
                                     "allowed_ip=0.0.0.0/0\n"
                                     "allowed_ip=::/0\n");
}

TEST(UapiConfig, LeavesOutEmptyPresharedKeyAndKeepaliveOff) {
  WGParams params = validParams();
  // Zero means that the keepalive line is left out, not that an interval of 0 is written.
  params.PersistentKeepalive = 0;
  // The address is parsed and written anew rather than copied: the letters become lower case and
  // the zero group joins the "::", giving [2001:db8::1]:443.
  params.Endpoint = "[2001:DB8:0::1]:443";
  EXPECT_EQ(uapiConfig(&params), std::string("private_key=") + kPrivateHex +
                                     "\n"
                                     "replace_peers=true\n"
                                     "public_key=" +
                                     kPeerHex +
                                     "\n"
                                     "endpoint=[2001:db8::1]:443\n"
                                     "replace_allowed_ips=true\n"
                                     "allowed_ip=0.0.0.0/0\n"
                                     "allowed_ip=::/0\n");
}

TEST(UapiConfig, WritesEndpointInStandardForm) {
  // The port loses its leading zero, an IPv4-mapped address stays in its IPv6 form, and the zone
  // after "%" is kept.
  const struct {
    const char* endpoint;
    const char* written;
  } cases[] = {
      {"10.0.0.1:1", "10.0.0.1:1"},
      {"10.0.0.1:065535", "10.0.0.1:65535"},
      {"[::ffff:10.0.0.1]:80", "[::ffff:10.0.0.1]:80"},
      {"[fe80::1%eth0]:51820", "[fe80::1%eth0]:51820"},
  };
  for (const auto& c : cases) {
    WGParams params = validParams();
    params.Endpoint = c.endpoint;
    auto config = uapiConfig(&params);
    ASSERT_TRUE(config.has_value()) << c.endpoint << ": " << config.error().text();
    EXPECT_NE(config->find(std::string("\nendpoint=") + c.written + "\n"), std::string::npos) << *config;
  }
}

TEST(UapiConfig, RefusesEndpointThatIsNotIpAndPort) {
  // Host names are refused, not resolved. Brackets are required for IPv6 and forbidden for IPv4.
  // The port must be plain digits up to 65535, so "+80" fails. A leading zero is refused in an
  // address part ("010") although the test above accepts one in the port.
  for (const char* endpoint :
       {"", "198.51.100.7", "198.51.100.7:", "198.51.100.7:65536", "198.51.100.7:-1", "198.51.100.7:+80",
        "node.example:51820", "2001:db8::1:51820", "[198.51.100.7]:80", "[2001:db8::1]", "[2001:db8::1:80",
        "010.0.0.1:80", " 198.51.100.7:80"}) {
    WGParams params = validParams();
    params.Endpoint = endpoint;
    EXPECT_EQ(errorOf(uapiConfig(&params)), "адрес ноды должен быть в виде IP:порт") << endpoint;
  }
}

TEST(UapiConfig, ChecksInputsInOrder) {
  const struct {
    const char* label;
    WGParams params;
    std::string error;
  } cases[] = {
      {"bad private key before everything",
       {"x", "y", "z", "nowhere", 25, "mtu=1"},
       "некорректный ключ WireGuard: приватный"},
      {"bad node key before endpoint",
       {kPrivateKey, "y", "z", "nowhere", 25, "mtu=1"},
       "некорректный ключ WireGuard: ключ ноды"},
      {"endpoint before obfuscation",
       {kPrivateKey, kPeerKey, "z", "nowhere", 25, "mtu=1"},
       "адрес ноды должен быть в виде IP:порт"},
      {"obfuscation before preshared key",
       {kPrivateKey, kPeerKey, "z", "198.51.100.7:51820", 25, "mtu=1"},
       "маскировка: неизвестный параметр \"mtu\""},
      {"preshared key of 31 bytes",
       {kPrivateKey, kPeerKey, k31ByteKey, "198.51.100.7:51820", 25, "jc=4"},
       "некорректный ключ WireGuard: общий"},
      {"preshared key of 33 bytes",
       {kPrivateKey, kPeerKey, k33ByteKey, "198.51.100.7:51820", 25, ""},
       "некорректный ключ WireGuard: общий"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(uapiConfig(&c.params)), c.error) << c.label;
  // The parameters are passed by pointer, and null gives an error of its own instead of being
  // dereferenced.
  EXPECT_EQ(errorOf(uapiConfig(nullptr)), "нет параметров WireGuard");
}

// ---- wgStats ----

TEST(WgStats, SumsPeersAndKeepsLatestHandshake) {
  // Received bytes add up to 1200 + 34 = 1234: "x5" and the line without "=" are skipped, and the
  // "\r" after 34 is tolerated. Sent bytes are 800 + 6 = 806: "+6" counts, but " 7" with its blank
  // does not. The handshake is the larger of the two times, although the smaller comes last, and
  // the nanoseconds play no part.
  const std::string answer = "private_key=" + std::string(kPrivateHex) +
                             "\n"
                             "listen_port=40000\n"
                             "public_key=" +
                             kPeerHex +
                             "\n"
                             "rx_bytes=1200\n"
                             "tx_bytes=800\n"
                             "last_handshake_time_sec=1700000100\n"
                             "last_handshake_time_nsec=42\n"
                             "public_key=" +
                             kPresharedHex +
                             "\n"
                             "rx_bytes=x5\n"
                             "rx_bytes=34\r\n"
                             "tx_bytes=+6\n"
                             "tx_bytes= 7\n"
                             "rx_bytes\n"
                             "last_handshake_time_sec=1700000000\n"
                             "errno=0\n"
                             "\n";
  EXPECT_EQ(wgStats(answer), (WgStats{.rxBytes = 1234, .txBytes = 806, .lastHandshake = 1700000100}));
}

TEST(WgStats, ZeroWithoutPeersOrHandshakes) {
  EXPECT_EQ(wgStats(""), WgStats{});
  EXPECT_EQ(wgStats("errno=0\n\n"), WgStats{});
  // A negative time does not push the result below 0, the value that means no handshake yet.
  EXPECT_EQ(wgStats("last_handshake_time_sec=0\nlast_handshake_time_sec=-5\n").lastHandshake, 0);
}

TEST(WgStats, SumsSaturateInsteadOfWrapping) {
  // For rx, the maximum plus 1 stays at the maximum. For tx, 9223372036854775808 is one more than
  // int64_t can hold, so that line does not parse and adds nothing; the 2 after it is still read,
  // and the sum stays at the maximum.
  const WgStats stats = wgStats(
      "rx_bytes=9223372036854775807\nrx_bytes=1\n"
      "tx_bytes=9223372036854775807\ntx_bytes=9223372036854775808\ntx_bytes=2\n");
  EXPECT_EQ(stats.rxBytes, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(stats.txBytes, std::numeric_limits<int64_t>::max()) << "the out-of-range line is skipped";
}

}  // namespace
}  // namespace velmo::tunnelcore
