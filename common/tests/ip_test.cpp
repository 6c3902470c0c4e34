/*
 * Checks address and prefix parsing against printing, largely through tables of text. The
 * round-trip cases each run as a parameterised test, while the refused texts share a loop that
 * names the offending entry. Several literals are dereferenced straight from parse, so they must
 * be valid.
 */
#include <gtest/gtest.h>

#include "common/ip.hpp"

namespace velmo {
namespace {

// text is what parse reads and printed what toString must give back; the two differ where the
// input is not in canonical form.
struct RoundTrip {
  const char* text;
  const char* printed;
  IpFamily family;
};

class IpRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(IpRoundTrip, ParsesAndPrintsCanonically) {
  auto address = IpAddress::parse(GetParam().text);
  // ASSERT ends this test before a failed result is dereferenced below.
  ASSERT_TRUE(address) << address.error().text();
  EXPECT_EQ(address->toString(), GetParam().printed);
  EXPECT_EQ(address->family(), GetParam().family);
}

// 2001:0:0:1:0:0:0:1 has two zero runs and shortens the longer one, while 1:0:1:1:1:1:1:1 has a
// lone zero group and keeps it.
INSTANTIATE_TEST_SUITE_P(Addresses, IpRoundTrip,
                         testing::Values(RoundTrip{"1.2.3.4", "1.2.3.4", IpFamily::v4},
                                         RoundTrip{"0.0.0.0", "0.0.0.0", IpFamily::v4},
                                         RoundTrip{"255.255.255.255", "255.255.255.255", IpFamily::v4},
                                         RoundTrip{"::", "::", IpFamily::v6},
                                         RoundTrip{"::1", "::1", IpFamily::v6},
                                         RoundTrip{"2001:DB8:0:0:0:0:0:1", "2001:db8::1", IpFamily::v6},
                                         RoundTrip{"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1", IpFamily::v6},
                                         RoundTrip{"2001:0:0:1:0:0:0:1", "2001:0:0:1::1", IpFamily::v6},
                                         RoundTrip{"1:0:1:1:1:1:1:1", "1:0:1:1:1:1:1:1", IpFamily::v6},
                                         RoundTrip{"fe80::1%eth0", "fe80::1%eth0", IpFamily::v6},
                                         RoundTrip{"::ffff:10.0.0.1", "::ffff:10.0.0.1", IpFamily::v6},
                                         RoundTrip{"fdfe:dcba:9876::1", "fdfe:dcba:9876::1", IpFamily::v6},
                                         RoundTrip{"1::", "1::", IpFamily::v6}));

TEST(IpAddress, RefusesMalformedText) {
  // 1:2:3:4:5:6:7::8:9 has filled 16 bytes after the 8 and fails on the 9, while ::1.2.3 fails
  // inside the embedded dotted quad.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.4 ", " 1.2.3.4",
                          "a.b.c.d", ":::", "1:2:3:4:5:6:7:8:9", "1::2::3", "12345::", "::1%",
                          "1:2:3:4:5:6:7::8:9", ":1", "1:", "example.com", "[::1]", "::1.2.3"}) {
    auto address = IpAddress::parse(bad);
    ASSERT_FALSE(address) << "accepted \"" << bad << "\" as " << address->toString();
    // The error must quote the whole input, even where only a part of it was refused.
    EXPECT_TRUE(address.error().text().starts_with("ParseAddr(\"" + std::string(bad) + "\")"));
  }
}

TEST(IpAddress, UnmapsIpv4MappedAddresses) {
  auto mapped = IpAddress::parse("::ffff:192.0.2.7");
  ASSERT_TRUE(mapped);
  EXPECT_TRUE(mapped->isV4Mapped());
  EXPECT_EQ(mapped->unmap(), *IpAddress::parse("192.0.2.7"));
  // Not a mapped address, so unmap must hand it back unchanged.
  EXPECT_EQ(IpAddress::parse("::1")->unmap(), *IpAddress::parse("::1"));
}

TEST(IpPrefix, ParsesContainsAndMasks) {
  auto lan = IpPrefix::parse("192.168.0.0/16");
  ASSERT_TRUE(lan);
  EXPECT_TRUE(lan->contains(*IpAddress::parse("192.168.44.1")));
  EXPECT_FALSE(lan->contains(*IpAddress::parse("192.169.0.1")));
  // The mapped form is an IPv6 address, so the IPv4 prefix excludes it.
  EXPECT_FALSE(lan->contains(*IpAddress::parse("::ffff:192.168.0.1")));
  EXPECT_EQ(IpPrefix::parse("172.19.0.1/30")->masked().toString(), "172.19.0.0/30");
  // A length of 126 leaves the lowest two bits of the last byte as host bits, so the final 1 is
  // cleared.
  EXPECT_EQ(IpPrefix::parse("fdfe:dcba:9876::1/126")->masked().toString(), "fdfe:dcba:9876::/126");
  EXPECT_TRUE(IpPrefix::parse("::/0")->contains(*IpAddress::parse("2001:db8::5")));
  EXPECT_EQ(IpPrefix::single(*IpAddress::parse("fe80::1%eth0")).toString(), "fe80::1/128");
  for (const char* bad :
       {"10.0.0.0", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/x", "::/129", "fe80::1%e/64", "10.0.0.0/08"}) {
    EXPECT_FALSE(IpPrefix::parse(bad)) << bad;
  }
}

TEST(JoinHostPort, BracketsIpv6) {
  EXPECT_EQ(joinHostPort("203.0.113.5", 51820), "203.0.113.5:51820");
  EXPECT_EQ(joinHostPort("2001:db8::1", 443), "[2001:db8::1]:443");
}

}  // namespace
}  // namespace velmo
