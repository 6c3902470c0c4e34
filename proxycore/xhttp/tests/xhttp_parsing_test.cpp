// The request parsers the server applies to outside input, and the settings rules both sides share.
#include <gtest/gtest.h>

#include <optional>

#include "proxycore/xhttp/padding.hpp"
#include "proxycore/xhttp/request_target.hpp"
#include "proxycore/xhttp/xhttp_settings.hpp"

namespace velmo::proxycore::xhttp {
namespace {

// Pins the accepted form of a configured path: a leading slash, a limited ASCII character set, and
// one trailing slash added where it is missing.
TEST(XhttpPath, ValidatedAndGivenItsTrailingSlash) {
  EXPECT_EQ(normalizePath("/xh").value(), "/xh/");
  EXPECT_EQ(normalizePath("/xh/").value(), "/xh/");
  EXPECT_EQ(normalizePath("/").value(), "/");
  EXPECT_EQ(normalizePath("/a.b_c~d-e/f").value(), "/a.b_c~d-e/f/");
  // Upper length limit: the slash plus 100 letters is 101 characters, and the added slash makes
  // 102. One letter more, in the list below, is refused. So are a query, a space, a percent escape
  // and a non-ASCII letter; nothing is decoded or trimmed to make a path fit.
  EXPECT_EQ(normalizePath("/" + std::string(100, 'a')).value().size(), 102u);
  for (const std::string& bad :
       std::vector<std::string>{"", "xh", "/xh?x=1", "/x h", "/xh%20", "/" + std::string(101, 'a'), "/é"})
    EXPECT_FALSE(normalizePath(bad)) << bad;
}

TEST(XhttpMode, ClientResolution) {
  struct Case {
    std::string_view mode;
    Security security;
    bool download;
    std::optional<Mode> expected;
  };
  // Security and a separate download matter just for "auto" and the empty string, which resolve
  // alike: REALITY gives stream-one, or stream-up when there is a separate download. An explicit
  // mode stands whatever the security. Names are case-sensitive, so "Auto" is refused.
  const Case cases[] = {
      {"auto", Security::reality, false, Mode::streamOne},
      {"", Security::reality, false, Mode::streamOne},
      {"auto", Security::reality, true, Mode::streamUp},
      {"auto", Security::tls, false, Mode::packetUp},
      {"auto", Security::none, false, Mode::packetUp},
      {"stream-up", Security::reality, false, Mode::streamUp},
      {"packet-up", Security::reality, false, Mode::packetUp},
      {"stream-one", Security::none, false, Mode::streamOne},
      {"Auto", Security::reality, false, std::nullopt},
      {"grpc", Security::reality, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto mode = resolveClientMode(c.mode, c.security, c.download);
    // Presence is compared first and ends the test on a mismatch, so both optionals hold a value
    // when they are dereferenced below.
    ASSERT_EQ(mode.has_value(), c.expected.has_value()) << c.mode;
    if (mode) {
      EXPECT_EQ(*mode, *c.expected) << c.mode;
    }
  }
}

TEST(XhttpMode, ServerAcceptance) {
  EXPECT_EQ(acceptedServerModes("auto")->size(), 3u);
  // A server set to stream-up also takes stream-one requests, but not the other way round. The
  // vectors are compared element by element, so their order counts too.
  EXPECT_EQ(*acceptedServerModes("stream-up"), (std::vector{Mode::streamOne, Mode::streamUp}));
  EXPECT_EQ(*acceptedServerModes("stream-one"), std::vector{Mode::streamOne});
  EXPECT_EQ(*acceptedServerModes("packet-up"), std::vector{Mode::packetUp});
  EXPECT_FALSE(acceptedServerModes("none"));
}

TEST(XhttpRequestTarget, SplitsSessionAndSeq) {
  struct Case {
    std::string_view path;
    bool matches;
    std::string_view sessionId;
    std::string_view seq;
  };
  // The base passed below ends in a slash, which is why "/xh" and "/xhx/abc" do not match. The
  // query is cut off first, a missing part comes back empty, and segments after the seq are
  // ignored.
  const Case cases[] = {
      {"/xh/", true, "", ""},          {"/xh/?x_padding=XX", true, "", ""},
      {"/xh/abc", true, "abc", ""},    {"/xh/abc/", true, "abc", ""},
      {"/xh/abc/7", true, "abc", "7"}, {"/xh/abc/7/extra", true, "abc", "7"},
      {"/xh", false, "", ""},          {"/xhx/abc", false, "", ""},
      {"/other/xh/", false, "", ""},   {"", false, "", ""},
  };
  for (const Case& c : cases) {
    const auto target = matchRequestTarget(c.path, "/xh/");
    ASSERT_EQ(target.has_value(), c.matches) << c.path;
    if (!target) continue;
    EXPECT_EQ(target->sessionId, c.sessionId) << c.path;
    EXPECT_EQ(target->seq, c.seq) << c.path;
  }
}

TEST(XhttpRequestTarget, SeqIsPlainDecimal) {
  EXPECT_EQ(parseSeq("0"), 0u);
  // The largest 64-bit value still parses; the next number, in the list below, must fail and not
  // wrap round to 0.
  EXPECT_EQ(parseSeq("18446744073709551615"), UINT64_MAX);
  for (std::string_view bad : {"", "-1", "+1", "1a", " 1", "18446744073709551616", "0x10"})
    EXPECT_FALSE(parseSeq(bad)) << bad;
}

TEST(XhttpPadding, ServerReadsRefererFirstThenQuery) {
  const std::string x100(100, 'X');
  const Range range{100, 1000};
  struct Case {
    std::optional<std::string> referer;
    std::string path;
    bool accepted;
  };
  // Both ends of the range are inclusive: 100 and 1000 pass, 99 and 1001 fail. Length is counted
  // after percent-decoding, so 98 letters plus "%58%58" make 100, while a cut-off escape spoils a
  // value that already had enough. An empty Referer counts as absent and lets the query decide.
  const Case cases[] = {
      {"https://h/xh/?x_padding=" + x100, "/xh/", true},
      {"https://h/xh/?x_padding=" + std::string(1000, 'X'), "/xh/", true},
      {"https://h/xh/?x_padding=" + std::string(99, 'X'), "/xh/", false},
      {"https://h/xh/?x_padding=" + std::string(1001, 'X'), "/xh/", false},
      {"https://h/xh/?a=1&x_padding=" + x100 + "&b=2", "/xh/", true},
      {"https://h/xh/?x_padding=" + std::string(98, 'X') + "%58%58", "/xh/", true},
      {"https://h/xh/?x_padding=" + x100 + "%5", "/xh/", false},
      {"https://h/xh/", "/xh/?x_padding=" + x100, false},  // a Referer without padding is not rescued
      {std::nullopt, "/xh/?x_padding=" + x100, true},
      {std::nullopt, "/xh/", false},
      {"", "/xh/?x_padding=" + x100, true},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> referer;
    if (c.referer) referer = *c.referer;
    EXPECT_EQ(paddingAccepted(referer, c.path, range), c.accepted)
        << c.referer.value_or("(none)").substr(0, 60) << " " << c.path.substr(0, 40);
  }
}

TEST(XhttpPadding, DrawsWithinTheRange) {
  for (int i = 0; i < 200; ++i) {
    const auto padding = paddingText({100, 1000});
    EXPECT_GE(padding.size(), 100u);
    EXPECT_LE(padding.size(), 1000u);
    EXPECT_EQ(padding.find_first_not_of('X'), std::string::npos);
  }
  // A range whose ends are equal has one possible result, which lets a setting be a fixed number.
  EXPECT_EQ(randomIn({7, 7}), 7u);
}

TEST(XhttpSessionId, IsARandomUuidV4) {
  const auto a = randomSessionId();
  const auto b = randomSessionId();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a[8], '-');
  EXPECT_EQ(a[14], '4');
  // Index 19 holds the UUID variant, whose top two bits are 10, so its lowercase hex digit is one
  // of 8, 9, a or b. Index 14 above is the version.
  EXPECT_NE(std::string_view("89ab").find(a[19]), std::string_view::npos);
}

}  // namespace
}  // namespace velmo::proxycore::xhttp
